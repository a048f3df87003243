// The object operations and placement staging on large objects:
//
// 1. copy_bambu making 20 copies, in one call, of a build object whose mesh is a 50 MB sub-file,
//    in a generated project of about 300 MB unpacked (six such objects), against a plain copy of
//    the bytes the copies add (20 x the sub-file as std::string copies). Each runs in a child
//    process of its own, best of 3, so that the peak resident memory (getrusage, taken right after
//    the copy) is its own. Targets: within 3 times the plain copy; peak memory at most 1.2 times
//    the unpacked result (the project plus the 20 copies).
// 2. ProjectSession::stage_orient on objects of about 500,000 triangles (bench_orient's ball cut
//    flat and fine box) turned 30 degrees about X in their item transforms, each mesh already in
//    the session's shape cache, against best_down_direction alone on the same mesh turned the same
//    way; best of 3, the two taken in turns. Target: within 1.2 times.
// 3. ProjectSession::effective_item_nums for 50 objects of 20,000 triangles, each with a staged
//    orient; the first pass warms what it needs, the second is timed. Target: under 5 ms for the 50.
//
// Usage: bench_object_ops [MB per mesh sub-file] [thousands of triangles of the large object]
//                         [thousands of triangles of each of the 50]
// Exits 0 whether or not the targets are met; 1 when a step fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "geometry/mesh.hpp"
#include "geometry/orientation.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/object_ops.hpp"
#include "project/project_session.hpp"
#include "project/project_text.hpp"
#include "project/project_triple.hpp"

namespace {

using tolvane::bench::cut_ball;
using tolvane::bench::fine_box;
using tolvane::bench::slicer_mesh_lines;

using namespace tolvane::project;
using tolvane::geometry::Mesh;
using tolvane::geometry::Rows9;
using tolvane::geometry::Vec3;
namespace zip = tolvane::zip;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The ids follow from the count: object n gets id 2n and its mesh 2n - 1, so six objects use 1 to
// 12. bench_copy relies on 12 being the highest when it checks max_object_id.
constexpr int PROJECT_OBJECTS = 6;
// Both sides of the comparison use this count, so the plain copy duplicates the same sub-file as
// often as copy_bambu is asked to.
constexpr int COPIES = 20;
constexpr int SMALL_OBJECTS = 50;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keeps the shortest of three runs, the one least disturbed by other work on the machine. The
// first run replaces the huge starting value, and an exception from `run` passes through to the
// caller.
double best_of_3(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// ---- the project text, as the slicer lays it out ----

std::string uuid(int index, const char* rest) {
  // Eight hex digits, a dash and the 27 characters of `rest` make the 36 of a UUID. Index 2 gives
  // "00000002-..."; mesh ids come in shifted left by 16, so mesh 1 gives "00010000-...".
  char text[64];
  std::snprintf(text, sizeof text, "%08x-%s", index, rest);
  return text;
}

// A build object whose mesh is object `mesh_id` of sub-file "3D/Objects/object_<file>.model".
struct BuildObject {
  int id;
  // Must equal the object id written inside the sub-file, because the component in main_model and
  // the part in model_settings both refer to the mesh by it.
  int mesh_id;
  int file;
  std::string name;
  // The rotation and the position below go into the build item and the assemble item; the mesh
  // stays unturned in its sub-file.
  Rows9 rows;
  double x, y, z;
};

std::string mesh_file_name(int file) { return "3D/Objects/object_" + std::to_string(file) + ".model"; }

std::string mesh_file(int mesh_id, std::string_view mesh_lines) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
      "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\">\n"
      " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n  <object id=\"" +
      std::to_string(mesh_id) + "\" p:UUID=\"" + uuid(mesh_id << 16, "81cb-4c03-9d28-80fed5dfa1dc") +
      "\" type=\"model\">\n   <mesh>\n";
  // The closing text is 56 bytes, so the 64 spare ones let both appends fit without a regrowth,
  // which would copy the text, about 50 MB by default, once more.
  text.reserve(text.size() + mesh_lines.size() + 64);
  text += mesh_lines;
  text += "   </mesh>\n  </object>\n </resources>\n <build/>\n</model>\n";
  return text;
}

// Writes twelve numbers in the order of a 3MF transform: the rotation row by row, then the shift.
// Each rotation number brings its own trailing space, so x needs no separator before it.
std::string transform_text(const Rows9& rows, double x, double y, double z) {
  std::string text;
  for (double value : rows) text += fmt_num(value) + " ";
  return text + fmt_num(x) + " " + fmt_num(y) + " " + fmt_num(z);
}

std::string main_model(const std::vector<BuildObject>& objects) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:BambuStudio=\"http://schemas.bambulab.com/package/2021\" "
      "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" requiredextensions=\"p\">\n"
      " <metadata name=\"Application\">BambuStudio-02.08.02.61</metadata>\n"
      " <metadata name=\"BambuStudio:3mfVersion\">1</metadata>\n <resources>\n";
  // The component path starts with a slash while the entry name in the archive has none. The
  // component transform is the identity, so the build item below does all the turning and placing.
  for (const BuildObject& object : objects)
    text += "  <object id=\"" + std::to_string(object.id) + "\" p:UUID=\"" +
            uuid(object.id, "61cb-4c03-9d28-80fed5dfa1dc") + "\" type=\"model\">\n   <components>\n"
            "    <component p:path=\"/" + mesh_file_name(object.file) + "\" objectid=\"" + std::to_string(object.mesh_id) +
            "\" p:UUID=\"" + uuid(object.mesh_id << 16, "b206-40ff-9872-83e8017abed1") +
            "\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/>\n   </components>\n  </object>\n";
  text += " </resources>\n <build p:UUID=\"2c7c17d8-22b5-4d84-8835-1976022ea369\">\n";
  for (const BuildObject& object : objects)
    text += "  <item objectid=\"" + std::to_string(object.id) + "\" p:UUID=\"" +
            uuid(object.id, "b1ec-4553-aec9-835e5b724bb4") + "\" transform=\"" +
            transform_text(object.rows, object.x, object.y, object.z) + "\" printable=\"1\"/>\n";
  return text + " </build>\n</model>\n";
}

// Object blocks, plate 1 holding every object, and the assemble list.
std::string model_settings(const std::vector<BuildObject>& objects) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  // The part id is the mesh id, the same number as the component's objectid in main_model; this
  // ties the settings to the mesh.
  for (const BuildObject& object : objects)
    text += "  <object id=\"" + std::to_string(object.id) + "\">\n    <metadata key=\"name\" value=\"" + object.name +
            "\"/>\n    <metadata key=\"extruder\" value=\"1\"/>\n    <part id=\"" + std::to_string(object.mesh_id) +
            "\" subtype=\"normal_part\">\n      <metadata key=\"name\" value=\"" + object.name +
            "\"/>\n      <metadata key=\"matrix\" value=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"/>\n    </part>\n  </object>\n";
  text += "  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n    <metadata key=\"plater_name\" value=\"\"/>\n"
          "    <metadata key=\"locked\" value=\"false\"/>\n";
  // Instance 0 fits because main_model gives an object a single build item. Adding 100 to the id
  // keeps identify_id distinct as long as the object ids are: 102, 104 and so on.
  for (const BuildObject& object : objects)
    text += "    <model_instance>\n      <metadata key=\"object_id\" value=\"" + std::to_string(object.id) +
            "\"/>\n      <metadata key=\"instance_id\" value=\"0\"/>\n      <metadata key=\"identify_id\" value=\"" +
            std::to_string(100 + object.id) + "\"/>\n    </model_instance>\n";
  text += "  </plate>\n  <assemble>\n";
  for (const BuildObject& object : objects)
    text += "    <assemble_item object_id=\"" + std::to_string(object.id) + "\" instance_id=\"0\" transform=\"" +
            transform_text(object.rows, object.x, object.y, object.z) + "\" offset=\"0 0 0\" />\n";
  return text + "  </assemble>\n</config>\n";
}

// The Id is made from the file number, so two objects must not share a sub-file, or the same Id
// would appear twice.
std::string relationships(const std::vector<BuildObject>& objects) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  for (const BuildObject& object : objects)
    text += " <Relationship Target=\"/" + mesh_file_name(object.file) + "\" Id=\"rel-" + std::to_string(object.file) +
            "\" Type=\"" + std::string(MODEL_RELATIONSHIP_TYPE) + "\"/>\n";
  return text + "</Relationships>\n";
}

// Every entry but the mesh sub-files.
void add_project_entries(zip::ZipEntries& entries, const std::vector<BuildObject>& objects) {
  entries.set("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              " <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              " <Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
              "</Types>");
  entries.set("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel-1\" "
              "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n</Relationships>");
  // These three are built from one object list, so that ids, file names and placements agree
  // between them. The caller must add the mesh sub-files they name, as copy_project and
  // write_session_project do.
  entries.set(std::string(MODEL_ENTRY), main_model(objects));
  entries.set(std::string(MODEL_RELS_ENTRY), relationships(objects));
  entries.set(std::string(MODEL_SETTINGS_ENTRY), model_settings(objects));
  entries.set(std::string(PROJECT_SETTINGS_ENTRY),
              "{\n    \"printer_settings_id\": \"Bambu Lab X1 Carbon 0.4 nozzle\",\n    \"layer_height\": \"0.2\",\n"
              "    \"printable_area\": [\"0x0\", \"256x0\", \"256x256\", \"0x256\"],\n"
              "    \"different_settings_to_system\": [\"\", \"\", \"\"]\n}");
}

// ---- 1. copying an object with a large mesh sub-file ----

// Six build objects 2, 4, ... each with its own mesh sub-file; the meshes differ only in their ids.
zip::ZipEntries copy_project(std::size_t mesh_bytes) {
  std::vector<BuildObject> objects;
  // n = 1 gives object 2 with mesh 1 in sub-file 1; n = 6 gives object 12 with mesh 11 in sub-file
  // 6. bench_copy counts on the first when it copies object "2" and measures sub-file 1.
  for (int n = 1; n <= PROJECT_OBJECTS; ++n)
    objects.push_back({2 * n, 2 * n - 1, n, "Part " + std::to_string(n), tolvane::geometry::IDENTITY9,
                       40.0 * n, 128, 10});
  zip::ZipEntries entries;
  add_project_entries(entries, objects);
  std::string lines = slicer_mesh_lines(mesh_bytes);
  for (const BuildObject& object : objects) entries.set(mesh_file_name(object.file), mesh_file(object.mesh_id, lines));
  return entries;
}

std::size_t unpacked_size(const zip::ZipEntries& entries) {
  std::size_t total = 0;
  for (const auto& entry : entries) total += entry.bytes.size();
  return total;
}

// Travels from child to parent as raw bytes through a pipe, so it must stay a plain struct of
// numbers: a string or pointer would mean nothing in the other process. It is also small enough
// for a pipe write to be atomic, so one write and one read carry it whole.
struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  double result_bytes = 0;  // the unpacked result, where the step makes one
};

struct Measure {
  Sample best{1e300, 0, 0};
  long highest_peak_kib = 0;
  std::vector<double> rounds;
  // Speaks for all three rounds: one failed round makes best_of_3_in_child return a fresh Measure,
  // with this false and the earlier rounds dropped.
  bool ok = false;
};

// Runs `step` three times, each in a child process of its own, so that each peak is its own.
Measure best_of_3_in_child(const char* what, const std::function<Sample()>& step) {
  Measure measure;
  for (int round = 0; round < 3; ++round) {
    // Text still in the stdio buffer would be duplicated into the child by fork and could be
    // printed twice.
    std::fflush(stdout);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return Measure{};
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      // The child has to end inside this block. If it ran on, it would continue the parent's loop
      // and later reach main's clean-up, which deletes the folder the parent still needs. _exit
      // also skips the parent's exit handlers. The code is 1 for an exception and 2 for an
      // incomplete write.
      try {
        Sample sample = step();
        if (::write(pipe_ends[1], &sample, sizeof sample) != sizeof sample) ::_exit(2);
        ::_exit(0);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", what, error.what());
        ::_exit(1);
      }
    }
    ::close(pipe_ends[1]);
    Sample sample;
    // The parent's own write end is closed by now. Were it open, a child that died without writing
    // would leave this read waiting for ever; closed, the read returns 0. A failed fork ends the
    // same way.
    bool got = ::read(pipe_ends[0], &sample, sizeof sample) == sizeof sample;
    ::close(pipe_ends[0]);
    // Waiting here keeps the rounds from overlapping and gives the exit code, which must be 0 for
    // the sample to count.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Measure{};
    measure.ok = true;
    measure.rounds.push_back(sample.seconds);
    measure.highest_peak_kib = std::max(measure.highest_peak_kib, sample.peak_kib);
    // Takes the sample as a whole, so that the reported peak and size belong to the round whose
    // time is reported.
    if (sample.seconds < measure.best.seconds) measure.best = sample;
  }
  return measure;
}

long peak_kib_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux this is in KiB and is the highest value of the process so far, which does not fall
  // when memory is freed. A second round in the same process would therefore start from the peak
  // of the first.
  return usage.ru_maxrss;
}

double megabytes(double bytes) { return bytes / 1e6; }

bool bench_copy(std::size_t mesh_megabytes) {
  const std::size_t mesh_bytes = mesh_megabytes * 1000 * 1000;
  std::size_t project_bytes = 0, sub_file_bytes = 0;
  {
    // The scope frees this project before any fork. A child starts with its parent's memory
    // mapped, so a project still alive here would count in the child's peak.
    zip::ZipEntries entries = copy_project(mesh_bytes);
    project_bytes = unpacked_size(entries);
    sub_file_bytes = entries.at(mesh_file_name(1)).size();
  }
  std::printf("1. copy_bambu: %d copies of object 2 (mesh sub-file %.1f MB) in a project of %.1f MB unpacked\n",
              COPIES, megabytes(static_cast<double>(sub_file_bytes)), megabytes(static_cast<double>(project_bytes)));

  // The child builds its project before the clock starts, as the copy_bambu step does too: both
  // peaks include the project, and neither time does.
  Measure plain = best_of_3_in_child("plain copy", [&] {
    zip::ZipEntries entries = copy_project(mesh_bytes);
    const std::string& sub_file = entries.at(mesh_file_name(1));
    std::vector<std::string> copies;
    // Keeps the vector from regrowing inside the timed loop.
    copies.reserve(COPIES);
    auto start = Clock::now();
    for (int k = 0; k < COPIES; ++k) copies.push_back(sub_file);
    // A braced list is evaluated from left to right, so the time is taken before getrusage is
    // called, while `copies` is still alive. The size follows outside the timing: 300 MB of
    // project and 20 sub-files of 50 MB make 1,300 MB.
    Sample sample{seconds_since(start), peak_kib_now(), 0};
    sample.result_bytes = static_cast<double>(unpacked_size(entries)) + static_cast<double>(sub_file.size()) * COPIES;
    return sample;
  });
  Measure copied = best_of_3_in_child("copy_bambu", [&] {
    zip::ZipEntries entries = copy_project(mesh_bytes);
    ProjectTriple triple(entries, entries.at(MODEL_ENTRY), entries.at(MODEL_SETTINGS_ENTRY));
    auto start = Clock::now();
    CopyResult result = copy_bambu(triple, triple, "2", COPIES, "1",
                                   [](int k) { return "Part 1 copy " + std::to_string(k); });
    Sample sample{seconds_since(start), peak_kib_now(), 0};
    // Throwing makes the child exit with 1, so bench_copy returns false and no time is reported
    // for an incomplete result.
    if (result.new_ids.size() != COPIES) throw std::runtime_error("wrong number of copies");
    for (const zip::EntryView& view : result.triple.entry_views()) sample.result_bytes += static_cast<double>(view.bytes.size());
    return sample;
  });
  if (!plain.ok || !copied.ok) return false;

  const double time_ratio = copied.best.seconds / plain.best.seconds;
  // The peak is in KiB, hence the 1024. For a result of 1,300 MB, a ratio of 1.2 means a peak of
  // 1,560 MB.
  const double memory_ratio = static_cast<double>(copied.best.peak_kib) * 1024 / copied.best.result_bytes;
  auto rounds = [](const Measure& measure) {
    std::string text;
    for (double seconds : measure.rounds) {
      char number[32];
      std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : ", ", seconds);
      text += number;
    }
    return text;
  };
  std::printf("   %-30s %8s %14s %18s  %s\n", "", "best s", "peak memory MB", "unpacked result MB", "rounds s");
  std::printf("   %-30s %8.3f %14.0f %18.0f  %s\n", "plain copy of the added bytes", plain.best.seconds,
              static_cast<double>(plain.best.peak_kib) * 1024 / 1e6, megabytes(plain.best.result_bytes),
              rounds(plain).c_str());
  std::printf("   %-30s %8.3f %14.0f %18.0f  %s\n", "copy_bambu", copied.best.seconds,
              static_cast<double>(copied.best.peak_kib) * 1024 / 1e6, megabytes(copied.best.result_bytes),
              rounds(copied).c_str());
  std::printf("   time ratio %.2f (target <= 3); peak memory / unpacked result %.2f (target <= 1.2)\n", time_ratio,
              memory_ratio);

  // Where the time goes besides the copying: the scans copy_bambu makes of the entries it reads.
  zip::ZipEntries entries = copy_project(mesh_bytes);
  // Built in the parent after both sets of children have ended, so that it adds nothing to their
  // peaks.
  ProjectTriple triple(entries, entries.at(MODEL_ENTRY), entries.at(MODEL_SETTINGS_ENTRY));
  const std::string& sub_file = entries.at(mesh_file_name(1));
  double highest_all = best_of_3([&] {
    // Each round makes a new triple, so it cannot profit from anything an earlier triple may have
    // kept. The time therefore includes making it.
    ProjectTriple fresh = ProjectTriple(entries, triple.model_xml, triple.ms_xml);
    // The mesh ids end at 11 and the build objects at 12, so 12 shows that the main model was
    // counted besides the sub-files.
    if (max_object_id(fresh) != 2 * PROJECT_OBJECTS) throw std::runtime_error("wrong highest id");
  });
  double highest_one = best_of_3([&] { (void)highest_object_id(sub_file); });
  std::printf("   of which (separately, best of 3): highest object id over all %d sub-files %.3f s "
              "(one sub-file's object scan %.3f s)\n",
              PROJECT_OBJECTS, highest_all, highest_one);
  return true;
}

// ---- 2. and 3. orient staging in a session ----

Rows9 turn_about_x(double degrees) {
  // Read as 3MF reads a transform, each row is where an axis goes: for 30 degrees Y goes to (0,
  // 0.866, 0.5), and straight down, (0, 0, -1), goes to (0, 0.5, -0.866).
  double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  return {1, 0, 0, 0, c, s, 0, -s, c};
}

void append_number(std::string& to, double value) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough and `error` needs
  // no check. Unlike printf, to_chars ignores the locale, so the decimal point stays a point.
  char digits[32];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  to.append(digits, end);
}

// The mesh as 3MF mesh text; the shortest round-trip decimals, so the session reads back this mesh exactly.
std::string mesh_lines(const Mesh& mesh) {
  std::string text = "    <vertices>\n";
  for (const Vec3& v : mesh.vertices) {
    text += "     <vertex x=\"";
    append_number(text, v[0]);
    text += "\" y=\"";
    append_number(text, v[1]);
    text += "\" z=\"";
    append_number(text, v[2]);
    text += "\"/>\n";
  }
  text += "    </vertices>\n    <triangles>\n";
  // The indices count from 0 in the order the vertices were written above, so that order must not
  // change.
  for (const auto& t : mesh.triangles)
    text += "     <triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
            std::to_string(t[2]) + "\"/>\n";
  return text + "    </triangles>\n";
}

// Writes a project of these objects, object k's mesh being meshes[k], with save_entries.
void write_session_project(const fs::path& path, const std::vector<BuildObject>& objects,
                           const std::vector<const Mesh*>& meshes) {
  zip::ZipEntries entries;
  add_project_entries(entries, objects);
  // `meshes` needs at least as many pointers as there are objects. One mesh may appear several
  // times; it is then written to a sub-file for each object.
  for (std::size_t k = 0; k < objects.size(); ++k)
    entries.set(mesh_file_name(objects[k].file), mesh_file(objects[k].mesh_id, mesh_lines(*meshes[k])));
  save_entries(path, entries);
}

std::string direction(const std::optional<Vec3>& v) {
  if (!v) return "stays";
  char text[80];
  std::snprintf(text, sizeof text, "(%.4f, %.4f, %.4f)", (*v)[0], (*v)[1], (*v)[2]);
  return text;
}

bool bench_orient(const fs::path& folder, double thousands) {
  const auto triangles = static_cast<std::uint32_t>(thousands * 1000);
  // A ring has two triangles for each slice: 500,000 / 2,000 gives 250 rings. The lower bound of 1
  // keeps a ring when fewer than 2,000 triangles are asked for.
  const std::uint32_t slices = 1000, rings = std::max<std::uint32_t>(1, triangles / (2 * slices));
  // Six sides of 2 x grid x grid triangles: 500,000 gives a grid of 204 and so 499,392 triangles.
  const auto grid = static_cast<std::uint32_t>(std::sqrt(triangles / 12.0));
  const Mesh ball = cut_ball(slices, rings), box = fine_box(grid);
  const Rows9 tilt = turn_about_x(30);
  const std::vector<BuildObject> objects = {{2, 1, 1, "Ball cut flat", tilt, 60, 128, 20},
                                            {4, 3, 2, "Fine box", tilt, 180, 128, 20}};
  const fs::path path = folder / "orient.3mf";
  write_session_project(path, objects, {&ball, &box});

  ProjectSession session(path);
  std::printf("\n2. stage_orient against best_down_direction alone (best of 3, in turns; shape already cached)\n");
  std::printf("   %-16s %10s %16s %20s %7s  %s\n", "mesh", "triangles", "stage_orient s", "best_down_direction s",
              "ratio", "down direction (expected)");
  bool ok = true;
  for (const BuildObject& object : objects) {
    const std::string id = std::to_string(object.id);
    // Asking for the shape here, before the clock starts, is what puts the mesh in the cache;
    // otherwise the first stage_orient would also pay for reading it.
    std::shared_ptr<const Mesh> mesh = session.object_shape(id);
    // Read before anything is staged, so these are the numbers from the file, with the 30 degree
    // tilt.
    std::optional<tolvane::geometry::Transform12> nums = session.effective_item_nums(id);
    if (!mesh || !nums) {
      std::fprintf(stderr, "object %s has no readable mesh or placement\n", id.c_str());
      return false;
    }
    Rows9 rows;
    // The first nine numbers are the rotation. The shift is left out because it does not change
    // which direction is best.
    std::copy(nums->begin(), nums->begin() + 9, rows.begin());
    std::vector<Vec3> turned;
    turned.reserve(mesh->vertices.size());
    for (const Vec3& v : mesh->vertices) turned.push_back(tolvane::geometry::rotate_point(rows, v));

    // Taken in turns, so that a busy moment of the machine falls on both alike.
    bool staged = true;
    std::optional<Vec3> down;
    double stage = 1e300, alone = 1e300;
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      // The call stands first so that && cannot skip it: after a failed round the later ones still
      // run and are timed.
      staged = session.stage_orient(id) && staged;
      stage = std::min(stage, seconds_since(start));
      start = Clock::now();
      down = tolvane::geometry::best_down_direction(turned, mesh->triangles);
      alone = std::min(alone, seconds_since(start));
    }
    // A failure is remembered but does not end the loop, so the other object still gets its row in
    // the table.
    ok = ok && staged && !session.orient_is_drop(id);
    std::printf("   %-16s %10zu %16.3f %20.3f %7.2f  %s (%s)\n", object.name.c_str(), mesh->triangles.size(), stage,
                alone, stage / alone, direction(down).c_str(),
                direction(tolvane::geometry::rotate_point(tilt, {0, 0, -1})).c_str());
  }
  std::printf("   target: stage_orient within 1.2 times best_down_direction\n");
  if (!ok) std::fprintf(stderr, "an orient was not staged as a turn\n");
  return ok;
}

bool bench_item_nums(const fs::path& folder, double thousands) {
  const auto triangles = static_cast<std::uint32_t>(thousands * 1000);
  // cut_ball makes 2 x slices x rings triangles, so 20,000 gives a side of 100.
  const auto side = std::max<std::uint32_t>(3, static_cast<std::uint32_t>(std::sqrt(triangles / 2.0)));
  const Mesh ball = cut_ball(side, side);
  std::vector<BuildObject> objects;
  // Ten to a row, 24 mm apart, with rows 48 mm apart: n = 1 stands at (20, 20), n = 11 at (20, 68)
  // and n = 50 at (236, 212), inside the 256 mm plate.
  for (int n = 1; n <= SMALL_OBJECTS; ++n)
    objects.push_back({2 * n, 2 * n - 1, n, "Ball " + std::to_string(n), turn_about_x(30), 20.0 + 24 * ((n - 1) % 10),
                       20.0 + 48 * ((n - 1) / 10), 20});
  const fs::path path = folder / "item_nums.3mf";
  write_session_project(path, objects, std::vector<const Mesh*>(objects.size(), &ball));

  ProjectSession session(path);
  for (const BuildObject& object : objects)
    if (!session.stage_orient(std::to_string(object.id))) {
      std::fprintf(stderr, "object %d was not turned\n", object.id);
      return false;
    }
  auto pass = [&] {
    std::size_t placed = 0;
    auto start = Clock::now();
    for (const BuildObject& object : objects)
      if (session.effective_item_nums(std::to_string(object.id))) ++placed;
    double took = seconds_since(start);
    // Checked after the clock has stopped. Without it, calls that return early with nothing would
    // pass for fast ones.
    if (placed != objects.size()) throw std::runtime_error("an object has no placement");
    return took;
  };
  pass();
  const double second = pass();
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, pass());
  std::printf("\n3. effective_item_nums for %d objects of %zu triangles, each with a staged orient\n", SMALL_OBJECTS,
              ball.triangles.size());
  // The 5 ms for 50 objects come to 100 us an object.
  std::printf("   second pass %.3f ms (best of three more %.3f ms); %.1f us an object (target: under 5 ms for the %d)\n",
              second * 1e3, best * 1e3, best * 1e6 / SMALL_OBJECTS, SMALL_OBJECTS);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mesh_megabytes = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 50;
  const double large_thousands = argc > 2 ? std::atof(argv[2]) : 500;
  const double small_thousands = argc > 3 ? std::atof(argv[3]) : 20;
  // The process id keeps two runs at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("tolvane-bench-object-ops-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bool ok = false;
  try {
    // A step that fails skips those after it. An exception is caught below, so that the folder is
    // removed in that case too.
    ok = bench_copy(mesh_megabytes) && bench_orient(folder, large_thousands) && bench_item_nums(folder, small_thousands);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
  }
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
