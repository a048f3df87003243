/*
 * Checks the settings file and the helpers that work on it, each test in a temporary folder for
 * the app data and another for the key that protects passwords. The settings are one JSON object
 * in memory: save() writes it with the passwords moved into a protected member, and load() turns
 * that back into plain ones. remember_recent() and learn() change the caller's object and write it
 * to disk as well. The last test kills a saving program at varied moments to show that no
 * half-written file is left.
 */
#include "stores/config_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/process.hpp"
#include "platform/program_location.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::stores::config {
namespace {

using testing::read_file;
using testing::TempAppData;
using testing::TempFolder;
using testing::write_file;

class ConfigTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the folder exists when the variable is pointed
  // at it, and no test can touch the user's own key folder.
  ConfigTest() { point_key_folder_at(key_home_.path()); }
  // The variable goes before the members do, so it never names a folder that has already been
  // deleted.
  ~ConfigTest() override { unsetenv("XDG_DATA_HOME"); }
  void point_key_folder_at(const std::filesystem::path& folder) { setenv("XDG_DATA_HOME", folder.c_str(), 1); }

  TempAppData app_data_;
  TempFolder key_home_;
};

TEST_F(ConfigTest, MissingOrDamagedFilesLoadAsEmpty) {
  EXPECT_EQ(load(), Config::object());
  // An array and a text are valid JSON but not an object; the others are cut short, not valid
  // UTF-8, or empty. Each must load as an empty object without an exception.
  for (const std::string bytes : {"[1, 2]", "{\"slicer\": ", "\"text\"", "{\"a\": \"\xFF\"}", ""}) {
    write_file(config_path(), bytes);
    EXPECT_EQ(load(), Config::object()) << bytes;
  }
}

TEST_F(ConfigTest, FileFormatIsTwoSpaceIndentUnescapedWithoutFinalNewline) {
  Config config = Config::object();
  config["slicer"] = "bambu";
  config["projects_dir"] = "/home/ana/Drucke für Oma";
  config["recent"] = Config::array();
  save(config);
  EXPECT_EQ(read_file(config_path()),
            "{\n  \"slicer\": \"bambu\",\n  \"projects_dir\": \"/home/ana/Drucke für Oma\",\n  \"recent\": []\n}");
  EXPECT_EQ(load(), config);
}

TEST_F(ConfigTest, PasswordsAreProtectedOnDiskAndPlainInMemory) {
  Config config = Config::object();
  config["lan_printer_ips"] = {{"prusa", "192.168.1.20"}};
  config["lan_printer_keys"] = {{"prusa", "s3cret-key"}, {"creality", ""}};
  save(config);
  EXPECT_EQ(config["lan_printer_keys"]["prusa"], "s3cret-key");  // the caller's map is unchanged
  std::string file = read_file(config_path());
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  Config on_disk = Config::parse(file);
  // The plain member stays in the file as an empty object; the passwords themselves move to the
  // protected one.
  EXPECT_EQ(on_disk["lan_printer_keys"], Config::object());
  ASSERT_TRUE(on_disk[std::string(PROTECTED_KEYS)].contains("prusa"));
  EXPECT_FALSE(on_disk[std::string(PROTECTED_KEYS)].contains("creality"));  // an empty password is not kept

  Config loaded = load();
  // The creality entry had an empty password and was never stored, so it does not come back.
  EXPECT_EQ(loaded["lan_printer_keys"], Config({{"prusa", "s3cret-key"}}));
  EXPECT_FALSE(loaded.contains(std::string(PROTECTED_KEYS)));
}

TEST_F(ConfigTest, FileFromAnotherAccountLoadsWithoutItsPasswords) {
  Config config = Config::object();
  config["lan_printer_keys"] = {{"prusa", "s3cret-key"}};
  save(config);
  // Another account has another key file; an older plain entry of another slicer is still read.
  Config on_disk = Config::parse(read_file(config_path()));
  // Added to the file by hand, because save() would have moved it among the protected passwords.
  on_disk["lan_printer_keys"] = {{"creality", "plain-old"}};
  write_file(config_path(), on_disk.dump(2));
  TempFolder other_home;
  // The key folder changes only after the save, so the prusa password was protected with a key
  // that load() no longer finds. That entry is dropped without an error and the rest still loads.
  point_key_folder_at(other_home.path());
  EXPECT_EQ(load()["lan_printer_keys"], Config({{"creality", "plain-old"}}));
}

TEST_F(ConfigTest, IsCompleteNeedsAllThreeAnswers) {
  Config config = {{"slicer", "bambu"}, {"slicer_exe", "/usr/bin/bambu-studio"}, {"projects_dir", "/p"}};
  EXPECT_TRUE(is_complete(config));
  for (const char* key : {"slicer", "slicer_exe", "projects_dir"}) {
    Config missing = config;
    missing[key] = "";
    EXPECT_FALSE(is_complete(missing)) << key;
    // A number where text belongs counts as not answered, just like an empty text, and must not
    // throw.
    missing[key] = 3;
    EXPECT_FALSE(is_complete(missing)) << key;
  }
}

TEST_F(ConfigTest, PastedProgramPathsAreCleaned) {
  struct Case {
    const char* raw;
    const char* path;
    bool noted;
  };
  // White space goes first and then one pair of quotes, double or single; the space inside the
  // path stays. A shortcut is recognised whatever its case, and its path is kept as given, with a
  // note.
  const Case cases[] = {
      {"  \"/opt/Bambu Studio/bambu-studio\"  ", "/opt/Bambu Studio/bambu-studio", false},
      {"'/usr/bin/prusa-slicer'", "/usr/bin/prusa-slicer", false},
      {"  '/x/y'  ", "/x/y", false},
      {"C:\\Users\\ana\\Desktop\\Bambu Studio.LNK", "C:\\Users\\ana\\Desktop\\Bambu Studio.LNK", true},
  };
  for (const Case& c : cases) {
    NormalizedExePath cleaned = normalize_exe_path(c.raw);
    EXPECT_EQ(cleaned.path, c.path) << c.raw;
    EXPECT_EQ(!cleaned.note.empty(), c.noted) << c.raw;
  }
  EXPECT_EQ(normalize_exe_path("x.lnk").note,
            "The path is a shortcut (.lnk) that could not be resolved - give the program's own path instead.");
}

TEST_F(ConfigTest, ExeForBringsEachSlicersOwnPathBack) {
  TempFolder programs;
  auto bambu = programs.path() / "bambu-studio", prusa = programs.path() / "prusa-slicer";
  // Empty files are enough: a remembered path counts only while something exists there.
  write_file(bambu, "");
  write_file(prusa, "");
  auto detect_nothing = [] { return std::optional<std::string>(); };
  auto detect = [] { return std::optional<std::string>("/detected"); };
  Config config = {{"slicer", "prusa"}, {"slicer_exe", prusa.string()}};
  remember_exe(config, "bambu", bambu.string());
  EXPECT_EQ(exe_for(config, "bambu", detect), bambu.string());        // remembered
  EXPECT_EQ(exe_for(config, "prusa", detect), prusa.string());        // configured for that slicer
  // The configured path belongs to prusa, so orca must not be given it; with nothing remembered
  // either, detection is asked last, and an empty text means nothing was found.
  EXPECT_EQ(exe_for(config, "orca", detect), "/detected");           // detected
  EXPECT_EQ(exe_for(config, "orca", detect_nothing), "");
  remember_exe(config, "prusa", (programs.path() / "gone").string());  // no such file: falls through
  EXPECT_EQ(exe_for(config, "prusa", detect_nothing), prusa.string());
}

TEST_F(ConfigTest, RecentListKeepsEightNewestWithoutDuplicates) {
  Config config = Config::object();
  // Nine paths go in and eight stay: 9 is at the front, 2 at the back, and 1 has dropped out.
  for (int i = 1; i <= 9; ++i) remember_recent(config, "/p/" + std::to_string(i) + ".3mf");
  std::vector<std::string> recent = config["recent"];
  ASSERT_EQ(recent.size(), 8u);
  EXPECT_EQ(recent.front(), "/p/9.3mf");
  EXPECT_EQ(recent.back(), "/p/2.3mf");  // the oldest went
  // A path already in the list moves to the front instead of being added a second time.
  remember_recent(config, "/p/5.3mf");
  recent = config["recent"].get<std::vector<std::string>>();
  EXPECT_EQ(recent.front(), "/p/5.3mf");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "/p/5.3mf"), 1);
  EXPECT_EQ(load()["recent"], config["recent"]);  // saved
}

TEST_F(ConfigTest, ShortListsArePerSlicerAndTheOldPlainListIsBambus) {
  // Here the list is a plain array, the old form, which is read as belonging to bambu alone.
  Config config = {{"slicer", "bambu"}, {"known_printers", {"Bambu Lab X1C 0.4 nozzle"}}};
  EXPECT_EQ(known(config, "known_printers"), std::vector<std::string>{"Bambu Lab X1C 0.4 nozzle"});
  config["slicer"] = "creality";
  EXPECT_TRUE(known(config, "known_printers").empty());
  // The empty name and the second K1C are left out. Learning also turns the plain array into a map
  // by slicer, with the old names kept under bambu.
  learn(config, "known_printers", {"K1C", "", "K1C", "K2 Plus"});
  EXPECT_EQ(config["known_printers"],
            Config({{"bambu", {"Bambu Lab X1C 0.4 nozzle"}}, {"creality", {"K1C", "K2 Plus"}}}));
  EXPECT_EQ(load()["known_printers"], config["known_printers"]);
  // Nothing new: nothing is saved.
  std::filesystem::remove(config_path());
  learn(config, "known_printers", {"K1C"});
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  // With no slicer chosen, the list of bambu is used.
  config["slicer"] = "";
  EXPECT_EQ(known(config, "known_printers"), std::vector<std::string>{"Bambu Lab X1C 0.4 nozzle"});
}

TEST_F(ConfigTest, AKillDuringASaveLeavesTheOldOrTheNewFile) {
  Config old_config = {{"slicer", "bambu"}, {"device_serials", {{"Bambu Lab H2C", "0123456789"}}}};
  save(old_config);
  // The fixed seed gives the same delays on each run. They range from 0 to 39 ms, so the kill can
  // fall before, during or after the save.
  std::mt19937 random(12345);
  for (int attempt = 0; attempt < 15; ++attempt) {
    platform::ProcessOptions options;
    options.arguments = {(platform::program_folder() / "config_saver").string()};
    auto saver = platform::ChildProcess::start(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    saver->kill();
    // The process has to be gone before the file is read, or it could still be writing.
    saver->wait();
    Config now = load();
    // A torn file would load as an empty object, which matches neither side. Once an attempt has
    // saved the new settings, later ones may find them already there, so both forms are accepted
    // each time.
    ASSERT_TRUE(now == old_config || (now.contains("padding") && now["padding"].get<std::string>().size() == 200000))
        << "attempt " << attempt << ": " << read_file(config_path()).substr(0, 200);
  }
}

}  // namespace
}  // namespace tolvane::stores::config
