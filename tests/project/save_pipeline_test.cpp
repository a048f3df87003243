// The save under every failure a disk can give: for each file-system call of a successful save,
// that call failing, writing half, or the process stopping there; and a written file that fails
// verification. Afterwards the project is the original or the saved version, never anything else,
// and the user hears which.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/safe_file_write.hpp"
#include "project/edit_bambu_3mf.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/faulty_file_system.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "zip/writer.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using Fault = testing::FaultyFileSystem::Fault;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::int64_t modified_ns(const fs::path& path) { return platform::system_file_system().info(path).modified_ns; }

// A project folder holding a copy of the fixture and ten older backups, so that every save also
// prunes.
struct Workspace {
  explicit Workspace(const fs::path& fixture) {
    project = folder.path() / "part.3mf";
    platform::copy_file_safely(fixture, project);
    fs::create_directories(folder.path() / "backups");
    for (int i = 0; i < 10; ++i)
      std::ofstream(folder.path() / "backups" / ("part - before save 2020-01-01 00.00.0" + std::to_string(i) + ".3mf"))
          << "old version " << i;
    original = bytes_of(project);
    original_ns = modified_ns(project);
  }
  std::size_t backup_count() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder.path() / "backups"))
      if (entry.path().filename().string().ends_with(".3mf")) ++count;
    return count;
  }
  bool has_backup_of_original() const {
    for (const auto& entry : fs::directory_iterator(folder.path() / "backups"))
      if (bytes_of(entry.path()) == original) return true;
    return false;
  }
  testing::TempFolder folder;
  fs::path project;
  std::string original;
  std::int64_t original_ns = 0;
};

void stage_changes(ProjectSession& session) {
  session.stage_setting("curr_bed_type", "Cool Plate");
  session.stage_object_setting("2", "wall_loops", "7");
}

// The file holds the saved version: it reads back, verifies, and carries the changes.
void expect_saved(const fs::path& project) {
  EXPECT_TRUE(verify(project, load_entries(project).names()).empty());
  ProjectSession reopened(project);
  EXPECT_EQ(reopened.effective_setting("curr_bed_type"), "Cool Plate");
  EXPECT_EQ(reopened.object_overrides("2").value("wall_loops", ""), "7");
}

bool is_one_of_the_failure_texts(const std::string& message) {
  // A file that cannot even be examined counts as changed behind Tolvane's back.
  return message.starts_with("The project file changed on disk after Tolvane read it") || message == "Could not write the safety backup (save), so nothing was changed. Is the folder read-only or the "
                    "disk full?" ||
         (message.starts_with("The project file could not be written (") &&
          message.ends_with("If it is open in Bambu Studio, close it there and save again. The original file was "
                            "restored from the backup, so nothing is lost.")) ||
         message.starts_with("Verification failed, so the original file was restored untouched. Problems: ");
}

int calls_of_a_successful_save() {
  Workspace space(testing::project_fixture("session_one_plate.3mf"));
  ProjectSession session(space.project);
  stage_changes(session);
  testing::FaultyFileSystem counting;
  session.use_file_system(counting);
  session.save();
  return counting.calls;
}

TEST(SavePipeline, EveryFailingCallLeavesTheOriginalOrTheSavedVersion) {
  const int total = calls_of_a_successful_save();
  ASSERT_GT(total, 20);
  for (int call = 1; call <= total; ++call) {
    for (Fault fault : {Fault::fail, Fault::half}) {
      SCOPED_TRACE("call " + std::to_string(call) + (fault == Fault::half ? " writes half" : " fails"));
      Workspace space(testing::project_fixture("session_one_plate.3mf"));
      ProjectSession session(space.project);
      stage_changes(session);
      testing::FaultyFileSystem files;
      files.fault = fault;
      files.at = call;
      files.error = call % 2 ? ENOSPC : EIO;
      session.use_file_system(files);
      try {
        session.save();
        // A failure the save can shrug off (a leftover not cleared, a folder flush, an old backup
        // not pruned): the file is the saved one.
        expect_saved(space.project);
        EXPECT_TRUE(session.pending()->empty());
      } catch (const ProjectError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(is_one_of_the_failure_texts(message)) << message << "\n" << files.trace;
        EXPECT_TRUE(bytes_of(space.project) == space.original) << files.trace;
        EXPECT_EQ(modified_ns(space.project), space.original_ns);
        EXPECT_EQ(session.pending()->size(), 2u);
        EXPECT_FALSE(session.is_stale()) << files.trace;
        if (!message.starts_with("The project file changed") && !message.starts_with("Could not write the safety backup")) {
          EXPECT_TRUE(space.has_backup_of_original());
        }
      }
      EXPECT_LE(space.backup_count(), 10u) << files.trace;
    }
  }
}

TEST(SavePipeline, StoppingAtAnyCallLeavesTheOriginalOrTheSavedVersion) {
  const int total = calls_of_a_successful_save();
  for (int call = 1; call <= total; ++call) {
    SCOPED_TRACE("the process stops at call " + std::to_string(call));
    Workspace space(testing::project_fixture("session_one_plate.3mf"));
    // Opened here, so that the child starts no thread of its own before it stops (the save only
    // starts one after its last file call).
    ProjectSession opened(space.project);
    stage_changes(opened);
    opened.loaded()->model_verdict->wait();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // No test macros here: the child only saves, and stops where it is told to.
      try {
        ProjectSession& session = opened;
        testing::FaultyFileSystem files;
        files.fault = Fault::stop;
        files.at = call;
        session.use_file_system(files);
        session.save();
        ::_exit(3);
      } catch (...) {
        ::_exit(4);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not reach call " << call;
    if (bytes_of(space.project) != space.original) {
      expect_saved(space.project);
    }
    // The next save of the file clears what the stopped one left behind.
    ProjectSession session(space.project);
    session.stage_setting("layer_height", "0.16");
    session.save();
    for (const auto& entry : fs::directory_iterator(space.folder.path()))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST(SavePipeline, AWrittenFileThatFailsVerificationIsPutBack) {
  // A project whose model settings are not well-formed XML opens (they are only scanned) but can
  // never pass verification.
  zip::ZipEntries entries = load_entries(testing::project_fixture("session_one_plate.3mf"));
  std::string ms = entries.at(MODEL_SETTINGS_ENTRY);
  ms.replace(ms.find("</config>"), 9, "<broken></config>");
  entries.set(std::string(MODEL_SETTINGS_ENTRY), ms);
  testing::TempFolder folder;
  fs::path source = folder.path() / "damaged source.3mf";
  std::ofstream(source, std::ios::binary) << zip::write_zip(entries);
  Workspace space(source);
  ProjectSession session(space.project);
  stage_changes(session);
  try {
    session.save();
    ADD_FAILURE() << "a file that fails verification was kept";
  } catch (const ProjectError& error) {
    EXPECT_THAT(error.what(), StartsWith("Verification failed, so the original file was restored untouched. Problems: "));
    EXPECT_THAT(error.what(), HasSubstr("model_settings.config"));
  }
  EXPECT_TRUE(bytes_of(space.project) == space.original);
  EXPECT_EQ(modified_ns(space.project), space.original_ns);
  EXPECT_EQ(session.pending()->size(), 2u);
  EXPECT_FALSE(session.is_stale());
  EXPECT_TRUE(space.has_backup_of_original());
}

TEST(SavePipeline, WhenPuttingTheBackupBackFailsTooTheMessageNamesTheBackup) {
  Workspace space(testing::project_fixture("session_one_plate.3mf"));
  ProjectSession session(space.project);
  stage_changes(session);
  // Count the calls up to the first write of the new project file, then fail from there on.
  testing::FaultyFileSystem counting;
  {
    Workspace probe(testing::project_fixture("session_one_plate.3mf"));
    ProjectSession probe_session(probe.project);
    stage_changes(probe_session);
    probe_session.use_file_system(counting);
    probe_session.save();
  }
  std::size_t backup_done = counting.trace.find(":sync_folder ");  // the backup's last step
  ASSERT_NE(backup_done, std::string::npos);
  std::size_t next = counting.trace.find(":create_new ", backup_done);
  ASSERT_NE(next, std::string::npos);
  std::size_t start = counting.trace.rfind(' ', next);
  int first_write = std::stoi(counting.trace.substr(start + 1, next - start - 1));

  testing::FaultyFileSystem files;
  files.fault = Fault::fail_from;
  files.at = first_write;
  session.use_file_system(files);
  try {
    session.save();
    ADD_FAILURE() << "saved without a working disk";
  } catch (const ProjectError& error) {
    const std::string message = error.what();
    session.use_file_system(platform::system_file_system());
    std::vector<BackupEntry> backups = session.list_backups();
    ASSERT_FALSE(backups.empty());
    EXPECT_THAT(message, StartsWith("The project file could not be written ("));
    EXPECT_THAT(message, ::testing::EndsWith("Restoring the backup also failed - the last good version is still in the "
                                             "backups folder as " + backups.front().name + "."));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("nothing is lost")));
  }
  EXPECT_TRUE(bytes_of(space.project) == space.original);
}

TEST(SavePipeline, SavedChangesAreReadBackWithTheSlicersBookkeeping) {
  Workspace space(testing::project_fixture("session_odd_lists.3mf"));
  ProjectSession session(space.project);
  session.stage_setting("curr_bed_type", "Cool Plate");          // the print process: slot 0
  session.stage_setting("printable_area", Json::array({"0x0", "250x0", "250x250", "0x250"}));  // machine
  // Six values for two filaments: blocks of three; only the second filament's block changes.
  session.stage_setting("nozzle_temperature", Json::array({"220", "220", "230", "230", "245", "240"}));
  session.stage_object_setting("2", "sparse_infill_density", "40%");
  std::vector<std::string> lines = session.save();
  EXPECT_EQ(lines[0], "Saved and verified: 4 changes written to part.3mf.");
  EXPECT_TRUE(session.pending()->empty());
  EXPECT_FALSE(session.is_stale());

  ProjectSession reopened(space.project);
  EXPECT_EQ(reopened.loaded()->settings["curr_bed_type"], "Cool Plate");
  EXPECT_EQ(reopened.plate_size(), (PlateSize{250, 250}));
  EXPECT_EQ(reopened.loaded()->settings["nozzle_temperature"][4], "245");
  EXPECT_EQ(reopened.object_overrides("2").value("sparse_infill_density", ""), "40%");
  EXPECT_EQ(reopened.loaded()->settings["different_settings_to_system"],
            Json::array({"curr_bed_type", "", "nozzle_temperature", "printable_area"}));
  EXPECT_TRUE(verify(space.project, load_entries(space.project).names()).empty());
}

}  // namespace
}  // namespace tolvane::project
