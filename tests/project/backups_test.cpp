/*
 * Exercises project backups on real files: the shared fixture puts a copy of a one-plate project
 * into a temporary folder before each test. Some tests drive ProjectBackups directly with chosen
 * times, others go through ProjectSession, whose save and restore write backups on their own at
 * the current time. The two meet in the same backups folder, so one can prepare what the other
 * must cope with. Outcomes are read from file names, raw bytes and the message lines the session
 * returns, and the names matter most because they carry project, reason and stamp.
 */
#include "project/backups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/safe_file_write.hpp"
#include "project/project_session.hpp"
#include "project_error.hpp"
#include "support/project_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads in binary so that no newline translation hides a difference. A file that can't be opened
// gives an empty string, so two missing files would compare as equal.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives 10:00 local time on a day of January 2026. Since mktime reads the fields as local time, a
// stamp written in local time shows 10.00.00 in every time zone, and the expected names can be
// spelled out.
std::chrono::system_clock::time_point at(int day, int second = 0) {
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = day;
  parts.tm_hour = 10;
  parts.tm_sec = second;
  // A negative value lets mktime work out daylight saving itself; a fixed value could shift the
  // hour.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name without its extension, "Bracket v2", is what the backup names below must begin
    // with.
    project_ = folder_.path() / "Bracket v2.3mf";
    fs::copy_file(testing::project_fixture("session_one_plate.3mf"), project_);
  }
  testing::TempFolder folder_;
  fs::path project_;
};

TEST_F(BackupsTest, NamesCarryReasonStampAndACounterWhenTheSecondRepeats) {
  ProjectBackups backups(project_, platform::system_file_system());
  // The first two writes share reason and second, so the later one gets "(2)". The third has the
  // same second but another reason, so its name is still free and needs no counter.
  fs::path first = backups.write("save", at(5));
  fs::path second = backups.write("save", at(5));
  fs::path third = backups.write("restore", at(5));
  EXPECT_EQ(first.filename(), "Bracket v2 - before save 2026-01-05 10.00.00.3mf");
  EXPECT_EQ(second.filename(), "Bracket v2 - before save 2026-01-05 10.00.00 (2).3mf");
  EXPECT_EQ(third.filename(), "Bracket v2 - before restore 2026-01-05 10.00.00.3mf");
  EXPECT_EQ(bytes_of(first), bytes_of(project_));
  // The stamp in the name comes from the time passed to write, while the file's own time stays
  // that of the project.
  EXPECT_EQ(fs::last_write_time(first), fs::last_write_time(project_)) << "copies keep their times";
  std::vector<BackupEntry> listed = backups.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, second.filename());  // the counter breaks the tie of one second
}

// A link planted at the backups folder (the project may sit in a shared folder) is never followed:
// the save's backup is refused in words, and nothing there is listed or pruned.
TEST_F(BackupsTest, ABackupsFolderThatIsALinkIsNeverFollowed) {
  testing::TempFolder elsewhere;
  // These names would all pass as this project's backups, and twelve is over the limit of ten. If
  // the link were followed, list would return entries and prune would have two files to delete.
  for (int day = 1; day <= 12; ++day)
    testing::write_file(elsewhere.path() / ("Bracket v2 - before save 2026-01-" + std::string(day < 10 ? "0" : "") +
                                            std::to_string(day) + " 10.00.00.3mf"),
                        "someone else's file");
  fs::create_directory_symlink(elsewhere.path(), folder_.path() / "backups");
  ProjectBackups backups(project_, platform::system_file_system());
  try {
    backups.write("save", at(20));
    FAIL() << "the backup was written through the link";
  } catch (const ProjectError& refused) {
    EXPECT_THAT(refused.what(), HasSubstr("The backups folder beside this project is a link to another place"));
  }
  EXPECT_TRUE(backups.list().empty());
  backups.prune();
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), {}), 12);
}

TEST_F(BackupsTest, OnlyThisProjectsBackupsCount) {
  ProjectBackups backups(project_, platform::system_file_system());
  struct Case {
    const char* name;
    bool ours;
  };
  // A name counts only if all parts fit: "load" is no known reason, colons don't fit the stamp,
  // "(x)" is no number, and "Bracket" is only part of this project's name. The extension must
  // follow the stamp or counter directly, which rules out ".gcode.3mf".
  const Case cases[] = {
      {"Bracket v2 - before save 2026-01-05 10.00.00.3mf", true},
      {"Bracket v2 - before restore 2026-01-05 10.00.00 (12).3mf", true},
      {"Bracket v2 - before load 2026-01-05 10.00.00.3mf", false},
      {"Bracket v2 - before save 2026-01-05 10:00:00.3mf", false},
      {"Bracket v2 - before save 2026-01-05 10.00.00 (x).3mf", false},
      {"Bracket - before save 2026-01-05 10.00.00.3mf", false},
      // Another project whose name begins like this one's backups.
      {"Bracket v2 - before save 2026-01-05 10.00.00.3mf - before save 2026-01-06 10.00.00.3mf", false},
      {"Bracket v2 - before save 2026-01-05 10.00.00.gcode.3mf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(backups.is_backup_name(c.name), c.ours) << c.name;
}

TEST_F(BackupsTest, TheEleventhBackupDeletesTheOldest) {
  ProjectBackups backups(project_, platform::system_file_system());
  for (int day = 1; day <= 11; ++day) {
    backups.write("save", at(day));
    backups.prune();
  }
  // Day 11 brings the count to eleven and prune removes day 1, leaving days 11 down to 2, newest
  // first.
  std::vector<BackupEntry> listed = backups.list();
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.front().name, "Bracket v2 - before save 2026-01-11 10.00.00.3mf");
  EXPECT_EQ(listed.back().name, "Bracket v2 - before save 2026-01-02 10.00.00.3mf");
  // Another file in the folder is never touched.
  std::ofstream(backups.folder() / "notes.txt") << "mine";
  // A further backup makes eleven again, so notes.txt has to survive a prune that really has
  // something to delete.
  backups.write("save", at(12));
  backups.prune();
  EXPECT_TRUE(fs::exists(backups.folder() / "notes.txt"));
}

TEST_F(BackupsTest, ARestoreBringsTheVersionBackAndCanItselfBeUndone) {
  ProjectSession session(project_);
  const std::string original = bytes_of(project_);
  session.stage_setting("curr_bed_type", "Cool Plate");
  std::vector<std::string> saved = session.save();
  ASSERT_EQ(saved.size(), 2u);
  const std::string after_save = bytes_of(project_);
  // Without a real difference between the two versions, the byte comparisons below would prove
  // nothing.
  ASSERT_NE(after_save, original);
  std::vector<BackupEntry> listed = session.list_backups();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(saved[1], "The previous version is kept in the backups folder as " + listed[0].name + " - see the Backups tab.");

  // Left unsaved on purpose: the restore must drop it, and it accounts for the third message line.
  session.stage_setting("layer_height", "0.12");
  std::vector<std::string> lines = session.restore_backup(listed[0].name);
  EXPECT_TRUE(bytes_of(project_) == original);
  // This is the value from before the save, so the session has read the restored file again and no
  // longer holds "Cool Plate".
  EXPECT_EQ(session.effective_setting("curr_bed_type"), "Textured PEI Plate");
  EXPECT_TRUE(session.pending()->empty());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Restored the version from " + listed[0].name + ".");
  EXPECT_EQ(lines[2], "1 staged change(s) were discarded - they belonged to the replaced version.");
  // The restore itself changes the file on disk, so the session must take the result as its new
  // known state, or it would regard its own write as a foreign change.
  EXPECT_FALSE(session.is_stale());

  // The version it replaced is a backup with the reason "restore", and restores in turn.
  std::vector<BackupEntry> now = session.list_backups();
  ASSERT_EQ(now.size(), 2u);
  // Searched by reason, not by position, because both backups can fall within the same second.
  auto undo = std::find_if(now.begin(), now.end(),
                           [](const BackupEntry& entry) { return entry.name.find(" - before restore ") != std::string::npos; });
  ASSERT_NE(undo, now.end());
  EXPECT_EQ(lines[1], "The version you had until now is kept as " + undo->name +
                          ", so this restore can be undone the same way.");
  session.restore_backup(undo->name);
  EXPECT_TRUE(bytes_of(project_) == after_save);
}

TEST_F(BackupsTest, RestoringTheOldestOfTenBackupsKeepsIt) {
  ProjectSession session(project_);
  ProjectBackups backups(project_, platform::system_file_system());
  // Ten backups fill the limit, so the one the restore writes makes eleven and one must go. By age
  // alone that would be day 1, the very file being restored.
  for (int day = 1; day <= 10; ++day) backups.write("save", at(day));
  const std::string oldest = "Bracket v2 - before save 2026-01-01 10.00.00.3mf";
  // The oldest holds a version of its own.
  std::ofstream(backups.folder() / oldest, std::ios::binary | std::ios::trunc)
      << bytes_of(testing::project_fixture("session_two_plates.3mf"));
  std::vector<std::string> lines = session.restore_backup(oldest);
  EXPECT_TRUE(bytes_of(project_) == bytes_of(testing::project_fixture("session_two_plates.3mf")));
  EXPECT_EQ(session.objects().size(), 2u);
  // Both files the message names are there, and no more than ten backups remain.
  EXPECT_TRUE(fs::exists(backups.folder() / oldest));
  std::vector<BackupEntry> listed = backups.list();
  EXPECT_EQ(listed.size(), 10u);
  // Nothing was staged, so there is no third line about discarded changes.
  ASSERT_EQ(lines.size(), 2u);
  // The undo backup is stamped with the current time, so its name can't be written down here and
  // is looked up in the list instead.
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const BackupEntry& entry) {
    return lines[1] == "The version you had until now is kept as " + entry.name + ", so this restore can be undone the same way.";
  })) << lines[1];
}

// Ten backups stamped later than now (the clock was set back, or they came from another computer):
// a save or a restore still keeps the backup it has just written and names, and ten in all.
TEST_F(BackupsTest, BackupsStampedLaterNeverPushOutTheOneJustWritten) {
  ProjectBackups backups(project_, platform::system_file_system());
  for (int day = 1; day <= 10; ++day) {
    // The month stays at zero, so these are ten days of January 2099, later than the clock's time
    // when the session writes its own backups.
    std::tm parts{};
    parts.tm_year = 2099 - 1900;
    parts.tm_mday = day;
    parts.tm_hour = 10;
    parts.tm_isdst = -1;
    backups.write("save", std::chrono::system_clock::from_time_t(std::mktime(&parts)));
  }
  // Lists the folder anew on each call, so the results before and after the restore are separate
  // snapshots.
  const auto names_of = [&] {
    std::vector<std::string> names;
    for (const BackupEntry& entry : backups.list()) names.push_back(entry.name);
    return names;
  };

  ProjectSession session(project_);
  session.stage_setting("curr_bed_type", "Cool Plate");
  // Stamped now, this backup sorts behind all ten from 2099 and would be the first to go if
  // pruning looked at stamps alone.
  std::vector<std::string> saved = session.save();
  std::vector<std::string> after_save = names_of();
  EXPECT_EQ(after_save.size(), 10u);
  ASSERT_EQ(saved.size(), 2u);
  const std::string kept = "The previous version is kept in the backups folder as ";
  ASSERT_TRUE(saved[1].starts_with(kept)) << saved[1];
  // Cuts the file name out from between the fixed opening and the closing hint. If the hint were
  // missing, the rest of the line would be taken and the lookup below would fail.
  const std::string written = saved[1].substr(kept.size(), saved[1].find(" - see the Backups tab.") - kept.size());
  EXPECT_THAT(after_save, ::testing::Contains(written));

  // Two backups with early stamps must now survive together, the one restored from and the one
  // just written for undoing, which leaves room for eight of the others.
  std::vector<std::string> restored = session.restore_backup(written);
  std::vector<std::string> after_restore = names_of();
  EXPECT_EQ(after_restore.size(), 10u);
  EXPECT_THAT(after_restore, ::testing::Contains(written));
  const std::string had = "The version you had until now is kept as ";
  ASSERT_TRUE(restored[1].starts_with(had)) << restored[1];
  const std::string undo = restored[1].substr(had.size(), restored[1].find(", so this restore") - had.size());
  EXPECT_THAT(after_restore, ::testing::Contains(undo));
}

TEST_F(BackupsTest, RestoreRefusesNamesThatAreNotThisProjectsBackups) {
  ProjectSession session(project_);
  ProjectBackups(project_, platform::system_file_system()).write("save", at(3));
  fs::create_directories(folder_.path() / "backups");
  std::ofstream(folder_.path() / "backups" / "Other - before save 2026-01-03 10.00.00.3mf") << "x";
  struct Case {
    std::string name;
    std::string message;
  };
  const std::string not_found = "That backup was not found - the Backups page shows the ones that exist.";
  // Names with a path separator of either kind get the first message, even when a real backup name
  // follows it. Plain file names get the second, whether the file exists but belongs to another
  // project, as "Other" does, or fits this project but was never written, as day 4.
  const Case cases[] = {
      {"../Bracket v2.3mf", "That is not one of this project's backups."},
      {"..\\Bracket v2 - before save 2026-01-03 10.00.00.3mf", "That is not one of this project's backups."},
      {"Other - before save 2026-01-03 10.00.00.3mf", not_found},
      {"Bracket v2 - before save 2026-01-04 10.00.00.3mf", not_found},
  };
  for (const Case& c : cases) {
    try {
      session.restore_backup(c.name);
      // Unlike FAIL, this doesn't leave the test, so the remaining names are still tried.
      ADD_FAILURE() << c.name;
    } catch (const ProjectError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(BackupsTest, AFileChangedOnDiskIsNotOverwrittenUntilReloaded) {
  ProjectSession session(project_);
  // The name set here turns up in the refusal text below.
  session.set_slicer_name("OrcaSlicer");
  session.stage_setting("curr_bed_type", "Cool Plate");
  EXPECT_FALSE(session.is_stale());
  // The slicer saves its own version meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  platform::copy_file_safely(testing::project_fixture("session_two_plates.3mf"), project_);
  // Gives the file a fresh time whatever the copy did with it, so that it differs from the one the
  // session read.
  fs::last_write_time(project_, fs::file_time_type::clock::now());
  const std::string theirs = bytes_of(project_);
  EXPECT_TRUE(session.is_stale());
  try {
    session.save();
    ADD_FAILURE() << "saved over a newer file";
  } catch (const ProjectError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The project file changed on disk after Tolvane read it - probably saved from OrcaSlicer. To avoid "
              "destroying that newer version, saving was NOT done. Press 'Reload the file from disk' on any editor tab "
              "to pick up the newer version first.");
  }
  EXPECT_TRUE(bytes_of(project_) == theirs);
  // The check for a newer file has to come before the backup is written, so a refused save leaves
  // no folder behind.
  EXPECT_FALSE(fs::exists(folder_.path() / "backups")) << "no backup before a refused save";

  std::vector<std::string> lines = session.reload();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Reloaded Bracket v2.3mf from disk.",
                       "1 staged change(s) were discarded because they described the older version: Setting "
                       "curr_bed_type."}));
  EXPECT_FALSE(session.is_stale());
  EXPECT_EQ(session.objects().size(), 2u);
  // The reload discarded the staged setting, so this save has nothing to write and stops before
  // making a backup.
  EXPECT_EQ(session.save(), std::vector<std::string>{"No changes to save."});
  EXPECT_FALSE(fs::exists(folder_.path() / "backups")) << "nothing to save, no backup";
}

}  // namespace
}  // namespace tolvane::project
