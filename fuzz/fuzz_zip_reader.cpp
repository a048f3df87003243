// ZIP archives read from memory, as a project file's bytes would be. When the directory is
// accepted, the checks are the promises of zip_archive.hpp and zip_writer.hpp: every listed name
// is found, once; an entry read whole, read by stream and read with the whole archive gives the
// same bytes of the declared size; an archive that fails to read whole has an entry that fails on
// its own; and the entry map written by write_zip reads back to the same entries, names with
// backslashes turned into slashes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zip/archive.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane::zip;
using tolvane::fuzz::printable;

// Small enough that no input makes the fuzzer itself run out of memory.
constexpr ZipLimits FUZZ_LIMITS{.max_entries = 4096, .max_entry_bytes = 16 << 20, .max_total_bytes = 64 << 20};

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

void check_rewrite(const ZipEntries& entries) {
  std::set<std::string> stored;
  bool collide = false;
  for (const auto& entry : entries) collide |= !stored.insert(slashed(entry.name)).second;
  std::string rewritten;
  try {
    rewritten = write_zip(entries, {.stamp = std::chrono::system_clock::time_point(std::chrono::hours(480000))});
  } catch (const ZipError& error) {
    FUZZ_CHECK(collide, error.what());
    return;
  }
  FUZZ_CHECK(!collide, "names that collide once slashed were written");
  // Our own Deflate may compress far better than the original's method did: no ratio cap here.
  ZipLimits limits = FUZZ_LIMITS;
  limits.max_ratio = std::numeric_limits<std::uint64_t>::max();
  ZipEntries back = read_zip_bytes(rewritten, limits);
  FUZZ_CHECK(back.size() == entries.size(), "the rewrite lost or gained entries");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(back[i].name == slashed(entries[i].name), printable(back[i].name));
    FUZZ_CHECK(back[i].bytes == entries[i].bytes, printable(back[i].name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<ZipArchive> archive;
  try {
    archive.emplace(ZipArchive::open_bytes(input, FUZZ_LIMITS));
  } catch (const ZipError&) {
    return 0;
  }

  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const std::string& name : archive->names()) {
    FUZZ_CHECK(seen.insert(name).second, "a name is listed twice: " + printable(name));
    FUZZ_CHECK(archive->contains(name), printable(name));
    FUZZ_CHECK(archive->entry_size(name) <= FUZZ_LIMITS.max_entry_bytes, printable(name));
    total += archive->entry_size(name);
  }
  FUZZ_CHECK(total <= FUZZ_LIMITS.max_total_bytes, "the declared sizes pass the total cap");

  ZipEntries entries;
  try {
    entries = archive->read_all();
  } catch (const ZipError& whole_error) {
    bool one_fails = false;
    for (const std::string& name : archive->names()) {
      try {
        archive->read(name);
      } catch (const ZipError&) {
        one_fails = true;
      }
    }
    FUZZ_CHECK(one_fails, std::string("read_all failed, every entry alone read: ") + whole_error.what());
    return 0;
  }

  FUZZ_CHECK(entries.names() == archive->names(), "read_all changed the order or the names");
  for (const auto& entry : entries) {
    FUZZ_CHECK(entry.bytes.size() == archive->entry_size(entry.name), printable(entry.name));
    FUZZ_CHECK(archive->read(entry.name) == entry.bytes, printable(entry.name));
    std::string streamed;
    archive->stream(entry.name, [&](std::string_view piece) {
      FUZZ_CHECK(!piece.empty() && piece.size() <= ZipArchive::STREAM_PIECE_BYTES, printable(entry.name));
      streamed += piece;
    });
    FUZZ_CHECK(streamed == entry.bytes, printable(entry.name));
  }
  check_rewrite(entries);
  return 0;
}
