// Arranging a plate, and copies staged and saved, on projects written from tables as the tests
// write theirs (tests/support/table_project):
//
// 1. ProjectSession::stage_arrange of a plate of ten objects of 100,000 triangles each (the ball
//    cut flat of bench_orient, 250 by 200), heaped in one corner. The first arrange runs on a
//    session just opened (every mesh still to be read); against it, reading the ten meshes the way
//    the session reads them (ProjectSession::shape_in) on another session just opened. 15 rounds,
//    the two taken in turns, each in a child process of its own, in wall time and in the
//    thread's processor time. Both run on one thread, so the processor time is what other work on
//    the machine leaves alone; the target is judged on the best of each, since single rounds
//    scatter by a third either way with the cost of first-touched memory on this machine. Then 20
//    repeat arranges on a session whose first arrange is staged. Targets: the first arrange at
//    most 1.2 times the reading; a repeat under 50 ms.
// 2. stage_copy(object, "20") and save() of an object whose mesh sub-file is about 50 MB (10 by
//    10 mm, very many triangles), against the bare save of what that save wrote: zip::write_zip
//    of its entries and platform::write_file_safely, plus project::xml_problem over the 20 added
//    sub-files. Each runs in a child process of its own (best of 3), so that each peak resident
//    memory (VmHWM) is its own. Targets: within 1.3 times the bare save plus the check; peak
//    memory under 3 times the unpacked size of the saved archive.
//
// Usage: bench_arrange [MB of the copied object's mesh sub-file, 0 to leave the copies out]
//                      [thousands of triangles of each of the ten]
// Exits 0 whether or not the targets are met; 1 when a step fails.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "platform/safe_file_write.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "project/xml_check.hpp"
#include "support/table_project.hpp"
#include "zip/writer.hpp"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int HEAPED_OBJECTS = 10;
constexpr int FIRST_ROUNDS = 15;
constexpr int REPEATS = 20;
constexpr int COPIES = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes(double bytes) { return bytes / 1e6; }

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall time, and the processor time of this thread (user and system, page faults included): the
// steadier of the two while other work shares the machine's two cores.
struct Timing {
  double wall = 1e300, cpu = 1e300;
  void keep_best(const Timing& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
};

Timing timed(const std::function<void()>& step) {
  const double cpu = thread_cpu_seconds();
  const Clock::time_point start = Clock::now();
  step();
  return {seconds_since(start), thread_cpu_seconds() - cpu};
}

// ---- child processes, each with a peak of its own ----

// The peak resident memory of this process in bytes (VmHWM), 0 when it cannot be read.
double peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
  return 0;
}

// Forgets the peak inherited from the parent, so that the child's VmHWM is its own.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Runs `step` in a child process and hands back what it measured; nothing when the child failed.
// `Result` is a plain record of numbers.
template <class Result>
std::optional<Result> in_child(const char* what, const std::function<Result()>& step) {
  std::fflush(stdout);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    try {
      reset_peak();
      Result result = step();
      if (::write(pipe_ends[1], &result, sizeof result) != sizeof result) ::_exit(2);
      ::_exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s failed: %s\n", what, error.what());
      ::_exit(1);
    }
  }
  ::close(pipe_ends[1]);
  Result result{};
  const bool got = ::read(pipe_ends[0], &result, sizeof result) == sizeof result;
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

// ---- 1. arranging a plate of ten large objects ----

bool bench_arrange(const fs::path& folder, double thousands) {
  const auto triangles = static_cast<std::uint32_t>(thousands * 1000);
  const std::uint32_t slices = 250, rings = std::max<std::uint32_t>(1, triangles / (2 * slices));
  const geometry::Mesh ball = bench::cut_ball(slices, rings);  // 40 mm across, bottom cut at z = -12
  testing::TableProject table;
  for (int k = 0; k < HEAPED_OBJECTS; ++k) {
    testing::TableObject object;
    object.name = "Ball " + std::to_string(k + 1);
    object.mesh = ball;
    // Heaped in the front-left corner, overlapping: every one of them has to move.
    object.position = {30.0 + 6 * k, 30.0 + 4 * (k % 3), 12};
    table.objects.push_back(std::move(object));
  }
  const fs::path path = folder / "ten balls.3mf";
  testing::write_table_project(path, table);
  table = {};  // the children's samples start from a small parent

  // Best wall and processor times of the reading, the first arrange, and the arrange once the
  // meshes are read (what the arrange adds to the reading). Each sample runs in a child process of
  // its own, so that every one starts from the same memory: on this machine a page touched for the
  // first time costs more than reading 4 KB of mesh text, so a session that reuses memory freed by
  // the one before it reads faster.
  struct ReadSample {
    Timing reading, beyond;
  };
  Timing reading, arranging, beyond;
  std::vector<double> round_ratios, reading_cpu, arranging_cpu;
  int moved = 0;
  for (int round = 0; round < FIRST_ROUNDS; ++round) {
    const std::optional<ReadSample> read_now = in_child<ReadSample>("reading the meshes", [&] {
      project::ProjectSession reader(path);
      const std::shared_ptr<const project::LoadedProject> loaded = reader.loaded();
      bool readable = true;
      ReadSample sample;
      sample.reading = timed([&] {
        for (const project::ProjectObject& object : loaded->objects)
          readable = project::ProjectSession::shape_in(*loaded, object.id) && readable;
      });
      if (!readable) throw std::runtime_error("a mesh could not be read");
      sample.beyond = timed([&] { reader.stage_arrange("1"); });
      return sample;
    });
    struct ArrangeSample {
      Timing arranging;
      int moved = 0;
    };
    const std::optional<ArrangeSample> arrange_now = in_child<ArrangeSample>("the first arrange", [&] {
      project::ProjectSession session(path);
      ArrangeSample sample;
      sample.arranging = timed([&] { sample.moved = session.stage_arrange("1").count; });
      return sample;
    });
    if (!read_now || !arrange_now) return false;
    reading.keep_best(read_now->reading);
    beyond.keep_best(read_now->beyond);
    arranging.keep_best(arrange_now->arranging);
    moved = arrange_now->moved;
    round_ratios.push_back(arrange_now->arranging.cpu / read_now->reading.cpu);
    reading_cpu.push_back(read_now->reading.cpu);
    arranging_cpu.push_back(arrange_now->arranging.cpu);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double reading_median = median(reading_cpu), arranging_median = median(arranging_cpu);
  // The repeats, on a session whose first arrange is staged.
  project::ProjectSession session(path);
  const project::ProjectSession::Arranged first = session.stage_arrange("1");
  std::vector<double> repeats;
  int moved_again = 0;
  for (int i = 0; i < REPEATS; ++i)
    repeats.push_back(timed([&] { moved_again += session.stage_arrange("1").count; }).wall);
  std::sort(repeats.begin(), repeats.end());
  std::sort(round_ratios.begin(), round_ratios.end());

  std::printf("1. stage_arrange of %d objects of %zu triangles (%d rounds in turns with the reading, each in a "
              "child process; wall and thread CPU time)\n",
              HEAPED_OBJECTS, ball.triangles.size(), FIRST_ROUNDS);
  std::printf("   %-48s %10s %10s %12s\n", "", "best wall", "best CPU", "median CPU");
  std::printf("   %-48s %7.1f ms %7.1f ms %9.1f ms\n", "reading the meshes (shape_in, fresh load)", reading.wall * 1e3,
              reading.cpu * 1e3, reading_median * 1e3);
  std::printf("   %-48s %7.1f ms %7.1f ms %9.1f ms\n", "first arrange (fresh load)", arranging.wall * 1e3,
              arranging.cpu * 1e3, arranging_median * 1e3);
  std::printf("   %-48s %7.1f ms %7.1f ms\n", "the arrange with the meshes already read", beyond.wall * 1e3,
              beyond.cpu * 1e3);
  std::printf("   %d objects moved, %zu notes. Ratio to the reading, CPU: bests %.2f (target <= 1.2); medians %.2f, "
              "single rounds %.2f - %.2f\n",
              moved, first.notes.size(), arranging.cpu / reading.cpu, arranging_median / reading_median,
              round_ratios.front(), round_ratios.back());
  std::printf("   repeat arrange, moves staged: median %.2f ms, worst %.2f ms of %d; %d moved again (target < 50 ms)\n",
              repeats[repeats.size() / 2] * 1e3, repeats.back() * 1e3, REPEATS, moved_again);
  const bool met = arranging.cpu <= 1.2 * reading.cpu && repeats.back() < 0.050;
  std::printf("   targets %s\n", met ? "met" : "NOT met");
  return moved == HEAPED_OBJECTS && first.count == HEAPED_OBJECTS;
}

// ---- 2. twenty copies of an object with a 50 MB mesh sub-file, staged and saved ----

struct CopySample {
  double stage_seconds = 0, save_seconds = 0;
  double peak_bytes = 0;
  double unpacked_bytes = 0, file_bytes = 0;
  int plates = 0, objects = 0, new_plate_notes = 0;
};

struct BareSample {
  double write_zip_seconds = 0, write_file_seconds = 0, xml_seconds = 0;
  double peak_bytes = 0;
  int added = 0;
  double added_bytes = 0;
};

bool bench_copies(const fs::path& folder, std::size_t mesh_megabytes) {
  testing::TableProject table;
  testing::TableObject object;
  object.name = "Fine square";
  object.raw_mesh = bench::slicer_mesh_lines(mesh_megabytes * 1000 * 1000, {10, 10, 10});
  object.position = {128, 128, 0};
  table.objects.push_back(std::move(object));
  const fs::path original = folder / "copies original.3mf";
  std::set<std::string> original_names;
  double sub_file_bytes = 0;
  {
    const zip::ZipEntries entries = testing::table_project_entries(table);
    for (const auto& entry : entries) original_names.insert(entry.name);
    sub_file_bytes = static_cast<double>(entries.at("3D/Objects/object_1.model").size());
    project::save_entries(original, entries);
  }
  table = {};  // the parent stays small: each child's peak is its own work
  std::printf("\n2. stage_copy of %d copies and save(), object 2 of %.1f MB mesh sub-file (10 by 10 mm), "
              "file %.1f MB (each in a child process, best of 3)\n",
              COPIES, megabytes(sub_file_bytes), megabytes(static_cast<double>(fs::file_size(original))));

  const fs::path work = folder / "copies" / "project.3mf";
  const fs::path kept = folder / "copies saved.3mf";
  std::optional<CopySample> copied;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(work.parent_path());
    fs::create_directories(work.parent_path());
    fs::copy_file(original, work);
    std::optional<CopySample> sample = in_child<CopySample>("stage_copy and save", [&] {
      project::ProjectSession session(work);
      CopySample result;
      Clock::time_point start = Clock::now();
      const project::ProjectSession::Arranged arranged = session.stage_copy("2", std::to_string(COPIES));
      result.stage_seconds = seconds_since(start);
      start = Clock::now();
      session.save();
      result.save_seconds = seconds_since(start);
      result.peak_bytes = peak_resident_bytes();
      for (const std::string& note : arranged.notes)
        if (note.find("new plate") != std::string::npos) ++result.new_plate_notes;
      const std::shared_ptr<const project::LoadedProject> saved = session.loaded();
      for (const auto& entry : saved->entries) result.unpacked_bytes += static_cast<double>(entry.bytes.size());
      result.file_bytes = static_cast<double>(fs::file_size(work));
      result.plates = static_cast<int>(saved->plates.size());
      result.objects = static_cast<int>(saved->objects.size());
      return result;
    });
    if (!sample) return false;
    std::printf("   round %d: stage_copy %.3f s, save %.3f s, peak %.0f MB\n", round + 1, sample->stage_seconds,
                sample->save_seconds, megabytes(sample->peak_bytes));
    if (!copied || sample->stage_seconds + sample->save_seconds < copied->stage_seconds + copied->save_seconds)
      copied = sample;
    if (round == 0) fs::copy_file(work, kept);
  }
  fs::remove_all(work.parent_path());

  const fs::path bare_target = folder / "bare save.3mf";
  std::optional<BareSample> bare;
  for (int round = 0; round < 3; ++round) {
    std::optional<BareSample> sample = in_child<BareSample>("bare save and check", [&] {
      const zip::ZipEntries entries = project::load_entries(kept);
      BareSample result;
      Clock::time_point start = Clock::now();
      const std::string archive = zip::write_zip(entries);
      result.write_zip_seconds = seconds_since(start);
      start = Clock::now();
      platform::write_file_safely(bare_target, archive);
      result.write_file_seconds = seconds_since(start);
      start = Clock::now();
      for (const auto& entry : entries) {
        if (original_names.count(entry.name)) continue;
        if (std::optional<std::string> problem = project::xml_problem(entry.bytes))
          throw std::runtime_error(entry.name + " is not well-formed: " + *problem);
        ++result.added;
        result.added_bytes += static_cast<double>(entry.bytes.size());
      }
      result.xml_seconds = seconds_since(start);
      result.peak_bytes = peak_resident_bytes();
      return result;
    });
    if (!sample) return false;
    auto total = [](const BareSample& s) { return s.write_zip_seconds + s.write_file_seconds + s.xml_seconds; };
    std::printf("   round %d: write_zip %.3f s, write_file_safely %.3f s, XML check %.3f s, peak %.0f MB\n", round + 1,
                sample->write_zip_seconds, sample->write_file_seconds, sample->xml_seconds,
                megabytes(sample->peak_bytes));
    if (!bare || total(*sample) < total(*bare)) bare = sample;
  }
  fs::remove(bare_target);
  fs::remove(kept);

  const double ours = copied->stage_seconds + copied->save_seconds;
  const double reference = bare->write_zip_seconds + bare->write_file_seconds + bare->xml_seconds;
  std::printf("   saved: %d objects on %d plate(s) (%s), %.1f MB unpacked, file %.1f MB; %d sub-files added (%.1f MB)\n",
              copied->objects, copied->plates, copied->new_plate_notes ? "spilled onto new plates" : "all on plate 1",
              megabytes(copied->unpacked_bytes), megabytes(copied->file_bytes), bare->added,
              megabytes(bare->added_bytes));
  std::printf("   stage_copy + save %.3f s (%.3f + %.3f); bare save + check %.3f s (write_zip %.3f, write %.3f, "
              "XML %.3f): ratio %.2f (target <= 1.3)\n",
              ours, copied->stage_seconds, copied->save_seconds, reference, bare->write_zip_seconds,
              bare->write_file_seconds, bare->xml_seconds, ours / reference);
  const double memory_ratio = copied->peak_bytes / copied->unpacked_bytes;
  std::printf("   peak memory %.0f MB (bare save and check %.0f MB) = %.2f times the unpacked archive (target < 3)\n",
              megabytes(copied->peak_bytes), megabytes(bare->peak_bytes), memory_ratio);
  std::printf("   targets %s\n", ours <= 1.3 * reference && memory_ratio < 3 ? "met" : "NOT met");
  return copied->objects == COPIES + 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mesh_megabytes = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 50;
  const double thousands = argc > 2 ? std::atof(argv[2]) : 100;
  const fs::path folder = fs::temp_directory_path() / ("tolvane-bench-arrange-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bool ok = false;
  try {
    ok = bench_arrange(folder, thousands) && (mesh_megabytes == 0 || bench_copies(folder, mesh_megabytes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
  }
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
