// Reading archives made by other writers: Python's zipfile, archives packed by hand where zipfile
// cannot make the variant (both from tests/fixtures/zip/make_zip_fixtures.py), and Info-ZIP's zip.
#include "zip/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/program_location.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::zip {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

fs::path fixture_script(const std::string& name) { return testing::fixture_path("zip/" + name); }

platform::ProcessResult run(std::vector<std::string> arguments, const fs::path& folder = {}) {
  return testing::run_program(std::move(arguments), folder);
}

// Two hex digits make one byte: "504b" gives 0x50 and 0x4b, the text PK. An odd digit at the end
// is dropped, and an empty string gives no bytes.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Turns a refusal into text that a test can compare. Only ZipError is caught, so another kind of
// exception escapes and fails the test instead of passing for a refusal.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZipError& error) {
    return error.what();
  }
  return "(no error)";
}

// Every entry streamed, joined; also checks the piece size promise.
std::string streamed(const ZipArchive& archive, const std::string& name, std::size_t* pieces = nullptr) {
  std::string joined;
  std::size_t count = 0;
  archive.stream(name, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), ZipArchive::STREAM_PIECE_BYTES);
    joined += piece;
    ++count;
  });
  if (pieces) *pieces = count;
  return joined;
}

// The archives of the generator, made once for every test here.
class ZipRead : public ::testing::Test {
 protected:
  // Runs the Python generator one time for the suite. If it fails, the ASSERT leaves this function
  // early and manifest_ stays null, which SetUp turns into a failure of each test.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    auto result = run({"python3", fixture_script("make_zip_fixtures.py").string(), folder_->path().string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    manifest_ = new nlohmann::json(nlohmann::json::parse(read_file(folder_->path() / "manifest.json")));
  }
  // A fatal failure in SetUp skips the test body, which would otherwise dereference the null
  // manifest.
  void SetUp() override { ASSERT_NE(manifest_, nullptr) << "the fixture generator failed"; }
  static void TearDownTestSuite() {
    delete manifest_;
    delete folder_;
  }
  static fs::path fixture(const std::string& name) { return folder_->path() / name; }
  static const nlohmann::json& manifest() { return *manifest_; }

 private:
  // Static, because googletest builds a new fixture object per test; pointers, so that the folder
  // and the manifest are made and deleted with the suite and not before and after main.
  static inline TempFolder* folder_ = nullptr;
  static inline nlohmann::json* manifest_ = nullptr;
};

TEST_F(ZipRead, ReadsEverySoundArchiveAsZipfileDoes) {
  // Guards against a manifest that lists little or nothing, with which the loop below would pass
  // without testing much.
  ASSERT_GE(manifest()["sound"].size(), 10u);
  for (const auto& [file, expected] : manifest()["sound"].items()) {
    SCOPED_TRACE(file);
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& entry : expected["entries"]) want.emplace_back(entry[0], from_hex(entry[1]));

    std::string bytes = read_file(fixture(file));
    for (bool in_memory : {false, true}) {
      SCOPED_TRACE(in_memory ? "from memory" : "from the file");
      ZipEntries entries = in_memory ? read_zip_bytes(bytes) : read_zip_file(fixture(file));
      ASSERT_EQ(entries.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entries[i].name, want[i].first);
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the raw bytes.
        EXPECT_TRUE(entries[i].bytes == want[i].second) << want[i].first;
      }
    }

    ZipArchive archive = ZipArchive::open(fixture(file));
    EXPECT_EQ(archive.comment(), from_hex(expected["comment"]));
    ASSERT_EQ(archive.names().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& [name, content] = want[i];
      EXPECT_EQ(archive.names()[i], name);
      EXPECT_TRUE(archive.contains(name));
      EXPECT_EQ(archive.entry_size(name), content.size());
      EXPECT_TRUE(archive.read(name) == content) << name;
      EXPECT_TRUE(streamed(archive, name) == content) << name;
    }
  }
}

TEST_F(ZipRead, NamesAreKeptExactlyAsStored) {
  ZipArchive archive = ZipArchive::open(fixture("backslash_names.zip"));
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"3D\\3dmodel.model", "Metadata\\project_settings.config"}));
  // Only the separator differs, and that is enough: a lookup compares names as they are stored and
  // does not turn backslashes into slashes.
  EXPECT_FALSE(archive.contains("3D/3dmodel.model"));
  EXPECT_EQ(error_of([&] { archive.read("3D/3dmodel.model"); }),
            "the archive has no entry named 3D/3dmodel.model");
  EXPECT_TRUE(ZipArchive::open(fixture("stored_and_deflated.zip")).contains("Metadata/Ünïcødé näme.config"));
}

// What the reader says about each damaged archive (the whole message, or the part of it that does
// not depend on the compressor that made the fixture), and whether it says it when the directory
// is read (open) or only when the entry is (read and stream).
struct Damage {
  const char* file;
  bool at_open;
  const char* message;
};

// Rows marked true fail on what the directory and the end of the file tell. Rows marked false open
// normally, since a wrong local header, checksum, size or data stream shows only when the entry
// itself is read. The messages are matched as substrings, which is why some start or stop midway.
const Damage DAMAGES[] = {
    {"not_a_zip.zip", true, "the file is not a ZIP archive"},
    {"cut_in_half.zip", true, "the archive is damaged: it is cut short (the directory at its end is missing)"},
    {"cut_at_end.zip", true, "the archive is damaged: it is cut short (the directory at its end is missing)"},
    {"encrypted.zip", true, "entry 3D/3dmodel.model is encrypted (protected by a password), which Tolvane cannot read"},
    {"method_12.zip", true,
     "entry 3D/3dmodel.model uses compression method 12 (bzip2), which Tolvane cannot read; it reads stored (0) "
     "and Deflate (8) entries"},
    {"split.zip", true, "the archive is split over several files (a multi-part archive), which Tolvane cannot read"},
    {"duplicate_names.zip", true,
     "the archive holds two entries named 3D/3dmodel.model; Tolvane cannot tell which one counts"},
    {"overlapping.zip", true, "the archive is damaged: entry a.model overlaps entry b.model"},
    {"offset_past_end.zip", true, "the archive is damaged: entry 3D/3dmodel.model lies outside the file's data"},
    {"stored_sizes_differ.zip", true,
     "the archive is damaged: entry Metadata/plate_1.png is stored uncompressed, yet its two recorded sizes differ"},
    // (The compressed sizes in these two depend on the zlib that made the fixtures.)
    {"bomb_ratio.zip", true, "kB to 33.6 MB, far beyond what real project files do, so Tolvane does not read it"},
    {"bomb_many_small.zip", true, "kB to 41.9 MB, far beyond what real project files do, so Tolvane does not read it"},
    {"bomb_declared_huge.zip", true,
     "entry 3D/3dmodel.model is 5.4 GB uncompressed, more than the 3.2 GB that Tolvane reads"},
    {"offset_not_a_header.zip", false,
     "the archive is damaged: entry 3D/3dmodel.model does not start where the directory says"},
    {"local_name_differs.zip", false,
     "the archive is damaged: entry 3D/3dmodel.model carries another name in its own header"},
    {"bad_crc.zip", false, "the archive is damaged: entry 3D/3dmodel.model fails its checksum"},
    {"bomb_size_lies.zip", false, "the archive is damaged: entry 3D/3dmodel.model is longer than its recorded size"},
    {"size_too_large.zip", false, "the archive is damaged: entry 3D/3dmodel.model is shorter than its recorded size"},
    {"corrupt_data.zip", false, "the archive is damaged: entry 3D/3dmodel.model has corrupt compressed data"},
    // The whole-entry inflater cannot tell a cut stream from a corrupt one; the streaming one can.
    {"data_cut_short.zip", false, "the archive is damaged: entry 3D/3dmodel.model "},
};

TEST_F(ZipRead, RefusesDamagedArchivesInPlainWords) {
  std::vector<std::string> covered;
  for (const Damage& damage : DAMAGES) {
    SCOPED_TRACE(damage.file);
    covered.push_back(damage.file);
    std::string bytes = read_file(fixture(damage.file));
    auto has_message = ::testing::HasSubstr(damage.message);
    if (damage.at_open) {
      // Opening from a path and from bytes must refuse alike. There is no archive object to read
      // from afterwards, so the row ends here.
      EXPECT_THAT(error_of([&] { ZipArchive::open(fixture(damage.file)); }), has_message);
      EXPECT_THAT(error_of([&] { ZipArchive::open_bytes(bytes); }), has_message);
      continue;
    }
    // Not wrapped in error_of: an error already at this point would escape and fail the test,
    // which checks that at_open is right in the false rows too.
    ZipArchive archive = ZipArchive::open(fixture(damage.file));
    const std::string& name = archive.names().front();
    EXPECT_THAT(error_of([&] { read_zip_file(fixture(damage.file)); }), has_message);
    EXPECT_THAT(error_of([&] { read_zip_bytes(bytes); }), has_message);
    EXPECT_THAT(error_of([&] { archive.read(name); }), has_message);
    EXPECT_THAT(error_of([&] { streamed(archive, name); }), has_message);
  }
  // Every damaged archive the generator makes has its expected message here.
  for (const auto& file : manifest()["damaged"]) {
    // Works in one direction: a new damaged fixture without a row in DAMAGES fails here.
    EXPECT_NE(std::find(covered.begin(), covered.end(), file.get<std::string>()), covered.end()) << file;
  }
}

TEST_F(ZipRead, StreamingHandsOutNothingPastALyingSize) {
  ZipArchive archive = ZipArchive::open(fixture("bomb_size_lies.zip"));
  // Counted outside the callback, so the number survives the exception. A consumer may have made
  // room for entry_size bytes; the pieces handed out before the error must not exceed that.
  std::size_t handed_out = 0;
  EXPECT_THROW(archive.stream(archive.names().front(), [&](std::string_view piece) { handed_out += piece.size(); }),
               ZipError);
  EXPECT_LE(handed_out, archive.entry_size(archive.names().front()));
}

TEST_F(ZipRead, StreamingChecksTheChecksumAfterTheLastPiece) {
  ZipArchive archive = ZipArchive::open(fixture("bad_crc.zip"));
  std::string handed_out;
  // The checksum can be compared only after the whole entry has passed, so the callback has
  // already had the content when the error comes. Whoever streams must treat the pieces as
  // provisional until stream returns.
  EXPECT_EQ(error_of([&] { archive.stream("3D/3dmodel.model", [&](std::string_view piece) { handed_out += piece; }); }),
            "the archive is damaged: entry 3D/3dmodel.model fails its checksum");
  // The bytes were all there; only their checksum disagrees.
  EXPECT_EQ(handed_out.size(), archive.entry_size("3D/3dmodel.model"));
}

TEST_F(ZipRead, LimitsRefuseTheArchiveBeforeAnythingIsInflated) {
  // stored_and_deflated.zip: 6 entries, 2.1 kB in all, the largest the 1032-byte thumbnail; the
  // model compresses about 2 to 1.
  struct Case {
    ZipLimits limits;
    const char* message;  // empty when the archive must read
  };
  // A limit is the largest value still accepted: 6 entries pass a limit of 6 and fail 5, and 1032
  // bytes pass 1032 and fail 1031, where rounding makes both sizes read 1.0 kB. For the ratio, 695
  // / 311 is about 2.2, above 2; the last row reads all the same because its exemption of 1000
  // bytes covers that entry, while 100 does not. Fields not named keep their defaults.
  const Case cases[] = {
      {{.max_entries = 6}, ""},
      {{.max_entries = 5}, "the archive holds 6 entries, more than the 5 that Tolvane reads"},
      {{.max_entry_bytes = 1032}, ""},
      {{.max_entry_bytes = 1031},
       "entry Metadata/plate_1.png is 1.0 kB uncompressed, more than the 1.0 kB that Tolvane reads"},
      {{.max_total_bytes = 2000}, "the entries add up to 2.1 kB uncompressed, more than the 2.0 kB that Tolvane reads at once"},
      {{.max_ratio = 2, .ratio_exempt_bytes = 100},
       "entry 3D/3dmodel.model claims to expand from 311 bytes to 695 bytes, far beyond what real project files do, "
       "so Tolvane does not read it"},
      {{.max_ratio = 2, .ratio_exempt_bytes = 1000}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string error = error_of([&] { read_zip_file(fixture("stored_and_deflated.zip"), c.limits); });
    // An empty expected message stands for success, which error_of reports as (no error). Here the
    // whole text is compared, not a part of it.
    EXPECT_EQ(error, *c.message ? c.message : "(no error)");
  }
}

TEST_F(ZipRead, ConcurrentReadersOfOneArchiveAgree) {
  ZipArchive archive = ZipArchive::open(fixture("stored_and_deflated.zip"));
  std::string model = archive.read("3D/3dmodel.model");
  std::vector<std::thread> threads;
  // Sized up front and not resized later, so a thread can write its own element without a lock.
  std::vector<std::string> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      // Odd threads read whole entries and even ones stream them, so both ways run at the same
      // time on the one archive.
      for (int round = 0; round < 20; ++round) seen[i] = i % 2 ? archive.read("3D/3dmodel.model") : streamed(archive, "3D/3dmodel.model");
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& each : seen) EXPECT_TRUE(each == model);
}

// Info-ZIP's zip, in the ways it writes: deflated files (with timestamp fields that differ
// between the local and central headers), stored files, forced ZIP64, and to a pipe (data
// descriptors).
TEST(ZipReadInfoZip, ReadsWhatInfoZipWrites) {
  TempFolder folder;
  fs::create_directories(folder.path() / "in" / "3D");
  fs::create_directories(folder.path() / "in" / "Metadata");
  // A few megabytes of mesh-like text, so entries need more than one stream piece.
  std::string model = "<mesh>\n";
  // Stops once the text reaches 3 << 20 = 3145728 bytes. A line has at least 42 characters, so
  // that takes fewer than 75,000 rounds and i * 7919 stays below 600 million, within an int.
  for (int i = 0; model.size() < (3u << 20); ++i) {
    model += "<vertex x=\"" + std::to_string(i * 0.37) + "\" y=\"" + std::to_string(i % 977) + "\" z=\"" +
             std::to_string((i * 7919) % 100003 / 7.0) + "\"/>\n";
  }
  std::string thumbnail;
  // Bytes of arbitrary value, zeros included, but the same in each run: i = 32 gives 4192 ^ 1 =
  // 4193, of which the cast keeps the low byte, 97.
  for (int i = 0; i < 70000; ++i) thumbnail += static_cast<char>((i * 131) ^ (i >> 5));
  write_file(folder.path() / "in" / "3D" / "3dmodel.model", model);
  write_file(folder.path() / "in" / "Metadata" / "plate_1.png", thumbnail);
  // In the order the zip commands name the files, since entries are compared by index.
  const std::vector<std::pair<std::string, std::string>> files = {{"3D/3dmodel.model", model},
                                                                   {"Metadata/plate_1.png", thumbnail}};
  struct Variant {
    const char* name;
    std::vector<std::string> command;
  };
  // The commands run inside the in folder, so that names are stored without it and out.zip lands
  // outside the packed tree. The last one needs a shell for its pipe, where zip cannot seek back
  // to fill in sizes.
  const Variant variants[] = {
      {"deflated", {"zip", "-q", "-6", "../out.zip", "3D/3dmodel.model", "Metadata/plate_1.png"}},
      {"stored", {"zip", "-q", "-X", "-0", "../out.zip", "3D/3dmodel.model", "Metadata/plate_1.png"}},
      {"forced ZIP64", {"zip", "-q", "-X", "-fz", "../out.zip", "3D/3dmodel.model", "Metadata/plate_1.png"}},
      {"to a pipe", {"sh", "-c", "zip -q -X - 3D/3dmodel.model Metadata/plate_1.png | cat > ../out.zip"}},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
    // zip adds to an archive that already exists, so the previous variant's file must go. In the
    // first round there is none, and remove merely returns false.
    fs::remove(folder.path() / "out.zip");
    auto result = run(variant.command, folder.path() / "in");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    ZipEntries entries = read_zip_file(folder.path() / "out.zip");
    ASSERT_EQ(entries.size(), files.size());
    ZipArchive archive = ZipArchive::open(folder.path() / "out.zip");
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(entries[i].name, files[i].first);
      EXPECT_TRUE(entries[i].bytes == files[i].second);
      std::size_t pieces = 0;
      EXPECT_TRUE(streamed(archive, files[i].first, &pieces) == files[i].second);
      // Only an entry larger than one piece has to arrive in several.
      if (files[i].second.size() > ZipArchive::STREAM_PIECE_BYTES) {
        EXPECT_GT(pieces, 1u);
      }
    }
  }
}

TEST(ZipReadInfoZip, ReportsAMissingFileInPlainWords) {
  TempFolder folder;
  EXPECT_EQ(error_of([&] { ZipArchive::open(folder.path() / "absent.3mf"); }), "the file does not exist");
  EXPECT_EQ(error_of([&] { ZipArchive::open(folder.path()); }), "this is a folder, not a file");
  write_file(folder.path() / "empty.3mf", "");
  // Zero bytes count as no archive at all, not as one cut short.
  EXPECT_EQ(error_of([&] { ZipArchive::open(folder.path() / "empty.3mf"); }), "the file is not a ZIP archive");
}

}  // namespace
}  // namespace tolvane::zip
