// The donor search of a new print job: BambuProjectBuilder::find_donor over 30 generated candidate
// projects of about 50 MB each, only the last of which names the chosen printer, against Info-ZIP's
// `unzip -p <file> Metadata/project_settings.config` run as a process over the same 30 files (the
// sum of the 30 runs). The candidates alternate between a 50 MB mesh sub-file stored and a larger
// one deflated to about 50 MB, beside the usual small entries and a project settings entry of a
// few hundred settings, in the order the slicer writes them. Both sides read from the page cache:
// each runs once before the timed rounds. Best of 5, the two taken in turns; the bytes find_donor
// reads (rchar of /proc/self/io) show whether it stays to the directory and the one entry.
//
// Target: find_donor at or below the 30 unzip runs.
//
// Usage: bench_new_job [MB of each candidate] [candidates]
// Exits 0 whether or not the target is met; 1 when a step fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_inputs.hpp"
#include "slicing/donor_merge.hpp"

extern char** environ;

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int ROUNDS = 5;
constexpr std::string_view CHOSEN_PRINTER = "Bambu Lab X1 Carbon 0.4 nozzle";
// Printers of the candidates before the last, one near miss among them.
constexpr std::string_view OTHER_PRINTERS[] = {"Bambu Lab P1S 0.4 nozzle", "Bambu Lab A1 mini 0.4 nozzle",
                                               "Bambu Lab X1 Carbon 0.6 nozzle", "Bambu Lab A1 0.4 nozzle"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double megabytes(double bytes) { return bytes / 1e6; }

// ---- a minimal ZIP writer, for entries stored or deflated once and written many times ----

struct RawEntry {
  std::string name;
  bool deflated = false;
  std::string_view data;  // as it goes into the file: stored bytes, or raw Deflate
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
};

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::uint32_t crc_of(std::string_view bytes) {
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t at = 0; at < bytes.size(); at += 1u << 30) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(piece));
  }
  return static_cast<std::uint32_t>(crc);
}

// Raw Deflate at zlib's default level, as slicers write their entries.
std::string deflated(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib would not start");
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not deflate the entry");
  return out;
}

RawEntry stored_entry(std::string name, std::string_view bytes) {
  return {std::move(name), false, bytes, crc_of(bytes), bytes.size()};
}

// `packed` must outlive the entry.
RawEntry deflated_entry(std::string name, std::string_view bytes, const std::string& packed) {
  return {std::move(name), true, packed, crc_of(bytes), bytes.size()};
}

// Writes the entries, in order, as a ZIP archive (no ZIP64: every size stays under 4 GB).
void write_archive(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::ofstream file(path, std::ios::binary);
  std::string directory;
  std::uint64_t offset = 0;
  for (const RawEntry& entry : entries) {
    if (entry.data.size() >= 0xffffffffu || entry.size >= 0xffffffffu || offset >= 0xffffffffu)
      throw std::runtime_error("an entry too large for this writer");
    const std::uint16_t method = entry.deflated ? 8 : 0;
    // 2026-12-18 12:00:00 in DOS form.
    const std::uint32_t time = 12u << 11, date = ((2026u - 1980u) << 9) | (12u << 5) | 18u;
    std::string header;
    put32(header, 0x04034b50);
    put16(header, 20);
    put16(header, 0);
    put16(header, method);
    put16(header, time);
    put16(header, date);
    put32(header, entry.crc);
    put32(header, static_cast<std::uint32_t>(entry.data.size()));
    put32(header, static_cast<std::uint32_t>(entry.size));
    put16(header, static_cast<std::uint32_t>(entry.name.size()));
    put16(header, 0);
    header += entry.name;
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));

    put32(directory, 0x02014b50);
    put16(directory, (3u << 8) | 20);  // made on Unix
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, method);
    put16(directory, time);
    put16(directory, date);
    put32(directory, entry.crc);
    put32(directory, static_cast<std::uint32_t>(entry.data.size()));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0100644u << 16);
    put32(directory, static_cast<std::uint32_t>(offset));
    directory += entry.name;
    offset += header.size() + entry.data.size();
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);
  file.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
  if (!file.flush()) throw std::runtime_error("could not write " + path.string());
}

// ---- the candidates ----

const char* const MODEL_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
    "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\">\n";

std::string mesh_sub_file(std::size_t bytes) {
  return std::string(MODEL_HEAD) +
         " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n  <object id=\"1\" "
         "p:UUID=\"00010000-81cb-4c03-9d28-80fed5dfa1dc\" type=\"model\">\n   <mesh>\n" +
         bench::slicer_mesh_lines(bytes) + "   </mesh>\n  </object>\n </resources>\n <build/>\n</model>\n";
}

// The settings a project of the slicer holds: a few hundred keys in alphabetical order, texts and
// lists of texts, the printer among them.
std::string project_settings(std::string_view printer) {
  nlohmann::json settings = nlohmann::json::object();
  for (int k = 0; k < 400; ++k) {
    const std::string key = "setting_" + std::to_string(k);
    if (k % 4 == 0)
      settings[key] = nlohmann::json::array({"0", "0.2", "nil", std::to_string(k)});
    else
      settings[key] = std::to_string(k * 7 % 113) + (k % 3 ? "%" : "");
  }
  settings["printer_settings_id"] = printer;
  settings["printer_model"] = "Bambu Lab X1 Carbon";
  settings["print_settings_id"] = "0.20mm Standard @BBL X1C";
  settings["filament_settings_id"] = nlohmann::json::array({"Bambu PLA Basic @BBL X1C"});
  settings["printable_area"] = nlohmann::json::array({"0x0", "256x0", "256x256", "0x256"});
  settings["version"] = "02.08.02.61";
  return settings.dump(4);
}

struct SmallEntry {
  std::string name;
  std::string bytes;
  std::string packed;
};

std::vector<SmallEntry> small_entries() {
  std::vector<SmallEntry> entries = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
       " <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
       " <Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
       "</Types>",
       {}},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
       " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel-1\" "
       "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n</Relationships>",
       {}},
      {"3D/3dmodel.model",
       std::string(MODEL_HEAD) +
           " <metadata name=\"Application\">BambuStudio-02.08.02.61</metadata>\n <resources>\n  <object id=\"2\" "
           "type=\"model\">\n   <components>\n    <component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\" "
           "transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n   </components>\n  </object>\n </resources>\n <build>\n"
           "  <item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 128 128 10\" printable=\"1\"/>\n </build>\n</model>\n",
       {}},
      {"3D/_rels/3dmodel.model.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
       " <Relationship Target=\"/3D/Objects/object_1.model\" Id=\"rel-1\" "
       "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n</Relationships>\n",
       {}},
      {"Metadata/model_settings.config",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <object id=\"2\">\n"
       "    <metadata key=\"name\" value=\"Part\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n"
       "  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n    <model_instance>\n"
       "      <metadata key=\"object_id\" value=\"2\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n"
       "    </model_instance>\n  </plate>\n</config>\n",
       {}},
  };
  for (SmallEntry& entry : entries) entry.packed = deflated(entry.bytes);
  return entries;
}

// ---- timing ----

// The bytes this process has read so far (rchar), or -1.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string word;
  long long value = -1;
  while (io >> word >> value)
    if (word == "rchar:") return value;
  return -1;
}

// Runs the program with stdout to /dev/null and waits; throws unless it exits 0.
void run_quietly(const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start " + arguments[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

bool bench_donor(const fs::path& folder, std::size_t file_megabytes, int count) {
  const std::size_t file_bytes = file_megabytes * 1000 * 1000;
  // The stored mesh is the file's size; the deflated one is as much larger as Deflate shrinks
  // this kind of text, measured on the stored one.
  const std::string stored_mesh = mesh_sub_file(file_bytes);
  const double ratio =
      static_cast<double>(stored_mesh.size()) / static_cast<double>(deflated(stored_mesh).size());
  const std::string packed_source = mesh_sub_file(static_cast<std::size_t>(static_cast<double>(file_bytes) * ratio));
  const std::string packed_mesh = deflated(packed_source);
  const RawEntry stored_big = stored_entry("3D/Objects/object_1.model", stored_mesh);
  const RawEntry deflated_big = deflated_entry("3D/Objects/object_1.model", packed_source, packed_mesh);
  const std::vector<SmallEntry> small = small_entries();

  std::vector<fs::path> candidates;
  double total_bytes = 0;
  for (int k = 1; k <= count; ++k) {
    const std::string printer(k == count ? CHOSEN_PRINTER : OTHER_PRINTERS[k % std::size(OTHER_PRINTERS)]);
    const std::string settings = project_settings(printer);
    const std::string settings_packed = deflated(settings);
    // The order the slicer writes them in: the models, then the metadata.
    std::vector<RawEntry> entries = {
        deflated_entry(small[0].name, small[0].bytes, small[0].packed),
        deflated_entry(small[1].name, small[1].bytes, small[1].packed),
        k % 2 ? stored_big : deflated_big,
        deflated_entry(small[2].name, small[2].bytes, small[2].packed),
        deflated_entry(small[3].name, small[3].bytes, small[3].packed),
        deflated_entry(small[4].name, small[4].bytes, small[4].packed),
        deflated_entry("Metadata/project_settings.config", settings, settings_packed)};
    char name[64];
    std::snprintf(name, sizeof name, "candidate %02d.3mf", k);
    candidates.push_back(folder / name);
    write_archive(candidates.back(), entries);
    total_bytes += static_cast<double>(fs::file_size(candidates.back()));
  }
  std::printf("find_donor over %d candidates (%.1f MB on disk): odd ones a %.1f MB mesh stored, even ones a %.1f MB "
              "mesh deflated to %.1f MB (%.1f:1); settings entry %.1f KB; only the last names \"%s\"\n",
              count, megabytes(total_bytes), megabytes(static_cast<double>(stored_mesh.size())),
              megabytes(static_cast<double>(packed_source.size())), megabytes(static_cast<double>(packed_mesh.size())),
              ratio, static_cast<double>(project_settings(CHOSEN_PRINTER).size()) / 1024, std::string(CHOSEN_PRINTER).c_str());

  const slicing::BambuProjectBuilder builder;
  auto search = [&] {
    std::optional<fs::path> donor = builder.find_donor(candidates, CHOSEN_PRINTER);
    if (donor != candidates.back())
      throw std::runtime_error("find_donor found " + (donor ? donor->string() : std::string("nothing")));
  };
  auto unzip_all = [&] {
    double sum = 0;
    for (const fs::path& candidate : candidates) {
      const Clock::time_point start = Clock::now();
      run_quietly({"unzip", "-p", candidate.string(), "Metadata/project_settings.config"});
      sum += seconds_since(start);
    }
    return sum;
  };
  // Once each, so that both read from the page cache.
  search();
  unzip_all();

  std::vector<double> ours, theirs;
  long long read_bytes = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const long long before = bytes_read_so_far();
    const Clock::time_point start = Clock::now();
    search();
    ours.push_back(seconds_since(start));
    read_bytes = bytes_read_so_far() - before;
    theirs.push_back(unzip_all());
  }
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_theirs = *std::min_element(theirs.begin(), theirs.end());
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::printf("   find_donor                          best %7.2f ms, median %7.2f ms (%.2f ms a candidate); "
              "%.1f KB read\n",
              best_ours * 1e3, ours[ours.size() / 2] * 1e3, best_ours * 1e3 / count,
              static_cast<double>(read_bytes) / 1024);
  std::printf("   unzip -p of the settings, summed    best %7.2f ms, median %7.2f ms (%.2f ms a file)\n",
              best_theirs * 1e3, theirs[theirs.size() / 2] * 1e3, best_theirs * 1e3 / count);
  std::printf("   ratio %.2f; target (find_donor at or below the unzip runs) %s\n", best_ours / best_theirs,
              best_ours <= best_theirs ? "met" : "NOT met");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t file_megabytes = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 50;
  const int count = argc > 2 ? std::atoi(argv[2]) : 30;
  const fs::path folder = fs::temp_directory_path() / ("tolvane-bench-new-job-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bool ok = false;
  try {
    ok = count > 0 && bench_donor(folder, file_megabytes, count);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
  }
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
