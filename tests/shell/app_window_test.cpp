/*
 * Checks how a browser is found for the app window, how its command line and first page are built,
 * and how a window is opened and given up. One concern runs through the tests: the access key in
 * the address may stand in the page file while the browser runs, but not on the command line, in
 * the log or on disk afterwards. Environment variables steer the code, so each test sets them
 * through ScopedVariable, and small shell scripts take the place of browsers so that no real
 * window opens.
 */
#include "shell/app_window.hpp"

#include <cstdlib>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/window.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::shell {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The ampersand and the quotes are there to show whether the address is escaped when it goes into
// markup. The port becomes the name of the profile folder.
constexpr const char* ADDRESS = "http://127.0.0.1:8463/?access_key=0123abcd&x=\"y\"";

// Sets an environment variable for one test and puts the former value back.
class ScopedVariable {
 public:
  // The former value is copied into a string because the pointer from getenv may no longer be
  // valid after setenv.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* former = std::getenv(name)) former_ = former;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again and not left empty, as the two can mean different
  // things. Two objects for one name in the same test work too: they are destroyed in reverse
  // order, so the first one restores the original value last.
  ~ScopedVariable() {
    if (former_) setenv(name_, former_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> former_;
};

void make_program(const std::filesystem::path& file, const std::string& script, bool executable = true) {
  std::filesystem::create_directories(file.parent_path());
  write_file(file, script);
  // The permissions are replaced as a whole, so a file made with `executable` false can be read by
  // its owner but not run.
  std::filesystem::permissions(file, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
}

// Folder a holds google-chrome and a chromium that cannot be run, b holds a working chromium, and
// c has only a folder with a browser's name.
TEST(AppWindow, TheFirstInstalledBrowserOnThePathIsChosen) {
  TempFolder folder;
  const auto a = folder.path() / "a", b = folder.path() / "b";
  make_program(a / "google-chrome", "#!/bin/sh\n");
  make_program(b / "chromium", "#!/bin/sh\n");
  make_program(a / "chromium", "not a program", /*executable=*/false);
  std::filesystem::create_directories(folder.path() / "c" / "chromium-browser");  // a folder of that name
  struct Case {
    std::string path_list;
    std::optional<std::filesystem::path> chosen;
  } cases[] = {
      // chromium comes before google-chrome, wherever they stand on the path
      {a.string() + ":" + b.string(), b / "chromium"},
      // a file that cannot be run and a folder are passed over
      {(folder.path() / "c").string() + ":" + a.string(), a / "google-chrome"},
      // empty and relative entries name the current folder: never a place to run a browser from
      {"::relative:" + (folder.path() / "c").string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& entry : cases) EXPECT_EQ(find_app_mode_browser(entry.path_list), entry.chosen) << entry.path_list;

  // The variable is used before the path is searched, and its value is returned even though no
  // such file has been set up. The word "none" switches the window off although b holds a usable
  // chromium.
  ScopedVariable chosen("TOLVANE_APP_BROWSER", "/opt/my-browser");
  EXPECT_EQ(find_app_mode_browser(a.string()), std::filesystem::path("/opt/my-browser"));
  ScopedVariable none("TOLVANE_APP_BROWSER", "none");
  EXPECT_EQ(find_app_mode_browser(b.string()), std::nullopt);
}

TEST(AppWindow, TheAccessKeyStaysOffTheCommandLine) {
  TempFolder data;
  ScopedVariable data_home("XDG_DATA_HOME", data.path().string());
  const auto profile = app_window_profile(ADDRESS);
  EXPECT_EQ(profile, data.path() / "tolvane" / "app-window" / "8463");
  // The file name contains a blank on purpose: the file address must have it as %20, while the
  // profile folder is passed as a plain path.
  const auto arguments = app_window_arguments("/usr/bin/chromium", profile / "open file.html", profile);
  for (const auto& argument : arguments) EXPECT_THAT(argument, Not(HasSubstr("0123abcd")));
  EXPECT_EQ(arguments.front(), "/usr/bin/chromium");
  EXPECT_THAT(arguments, Contains("--app=file://" + (profile / "open%20file.html").string()));
  EXPECT_THAT(arguments, Contains("--user-data-dir=" + profile.string()));

  // The first page carries the address, as markup that cannot be broken out of.
  const std::string page = launch_page(ADDRESS);
  EXPECT_THAT(page, HasSubstr("href=\"http://127.0.0.1:8463/?access_key=0123abcd&amp;x=&quot;y&quot;\""));
  // Replacing the location leaves no history entry for the first page, so going back does not lead
  // to it.
  EXPECT_THAT(page, HasSubstr("location.replace("));
}

// A stand-in browser: records its arguments and the first page it was given, then acts as told.
std::string fake_browser(const std::filesystem::path& record, const std::string& then) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > '" + record.string() + "'\n"
         "page=$(printf '%s\\n' \"$@\" | sed -n 's,^--app=file://,,p')\n"
         "cat \"$page\" >> '" + record.string() + "'\n"
         "stat -c 'mode %a' \"$page\" >> '" + record.string() + "'\n" + then + "\n";
}

TEST(AppWindow, OpensTheBrowserUntilItEndsAndLeavesNoKeyBehind) {
  testing::TempAppData app_data;
  TempFolder folder;
  ScopedVariable data_home("XDG_DATA_HOME", (folder.path() / "data").string());
  ScopedVariable display("DISPLAY", ":99");
  const auto record = folder.path() / "record";
  make_program(folder.path() / "browser", fake_browser(record, "exit 0"));
  ScopedVariable browser("TOLVANE_APP_BROWSER", (folder.path() / "browser").string());

  // The call returns only after the browser has ended, so the record is complete when it is read
  // on the next line.
  open_app_window(ADDRESS);
  const std::string seen = read_file(record);
  EXPECT_THAT(seen, HasSubstr("access_key=0123abcd"));  // in the page it opened
  EXPECT_THAT(seen, HasSubstr("mode 600"));
  const auto profile = app_window_profile(ADDRESS);
  EXPECT_FALSE(std::filesystem::exists(profile / "open.html"));
  // The profile folder is open to its owner alone, as is the page file with mode 600, so other
  // accounts on the machine cannot read the key while the browser runs.
  EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);
  EXPECT_THAT(read_file(app_data.log_file()), Not(HasSubstr("0123abcd")));
}

TEST(AppWindow, ABrowserThatFailsAtOnceOrNoDisplayIsNoWindow) {
  testing::TempAppData app_data;
  TempFolder folder;
  ScopedVariable data_home("XDG_DATA_HOME", (folder.path() / "data").string());
  make_program(folder.path() / "browser", "#!/bin/sh\necho 'cannot open display' >&2\nexit 1\n");
  ScopedVariable browser("TOLVANE_APP_BROWSER", (folder.path() / "browser").string());
  {
    ScopedVariable display("DISPLAY", ":99");
    EXPECT_THROW(open_app_window(ADDRESS), WindowUnavailable);
    // The page with the key has to be removed on the failing path too, not just after a normal
    // end.
    EXPECT_FALSE(std::filesystem::exists(app_window_profile(ADDRESS) / "open.html"));
  }
  ScopedVariable no_display("DISPLAY", "");
  ScopedVariable no_wayland("WAYLAND_DISPLAY", "");
  EXPECT_THROW(open_app_window(ADDRESS), WindowUnavailable);
  ScopedVariable missing("TOLVANE_APP_BROWSER", (folder.path() / "no-such-browser").string());
  // A display is set again so that the missing browser, and not the missing display, is the reason
  // for the exception.
  ScopedVariable display("DISPLAY", ":99");
  EXPECT_THROW(open_app_window(ADDRESS), WindowUnavailable);
}

}  // namespace
}  // namespace tolvane::shell
