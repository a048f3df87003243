/*
 * Checks on a real disk how the platform layer writes, copies, reads, lists and renames files, and
 * how it finds the user's folders and starts a browser. Each test builds its tree in a TempFolder
 * of its own and calls the functions under test, and the file tests then compare bytes, modes,
 * times or names on disk. The folder and browser tests steer the code through environment
 * variables. These belong to the whole process, so ScopedEnv puts them back when its scope ends,
 * and such tests must not run side by side in threads of one process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/file_system.hpp"
#include "platform/safe_file_write.hpp"
#include "platform/user_folders.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::platform {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Sets an environment variable for one test and puts the former value back.
class ScopedEnv {
 public:
  // The former value is copied into a string before setenv runs, because the pointer from getenv
  // may no longer hold it afterwards.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) former_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set is removed again, not set to "", since getenv tells the two apart.
  ~ScopedEnv() { former_ ? setenv(name_, former_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept and the destructor uses it, so the name must outlive the object;
  // string literals do.
  const char* name_;
  // Empty when the variable was not set before.
  std::optional<std::string> former_;
};

TEST(SafeFileWrite, ReplacesWholeAndKeepsPermissions) {
  TempFolder folder;
  auto target = folder.path() / "config.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0600);
  write_file_safely(target, "new content");
  EXPECT_EQ(read_file(target), "new content");
  struct stat info {};
  ::stat(target.c_str(), &info);
  // The mask drops the file type bits of st_mode. A replacement made with the common default of
  // 0644 would show here.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(SafeFileWrite, ALinkIsWrittenThroughAndOnlyARegularFileIsReplaced) {
  TempFolder folder;
  const auto real = folder.path() / "projects" / "part.3mf";
  write_file(real, "old");
  const auto link = folder.path() / "part.3mf";
  std::filesystem::create_symlink(real, link);
  write_file_safely(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  // Source and target are the same file here, once by its own name and once through the link. The
  // link has to survive that as well.
  copy_file_safely(real, link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  std::filesystem::create_directory(folder.path() / "a folder");
  // Opening a pipe for writing blocks until a reader comes, and none comes here, so a writer that
  // opened the target before looking at its type would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "a pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder.path() / "gone.3mf", folder.path() / "dangling.3mf");
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"a folder", "a folder is a folder, so Tolvane does not put a file in its place"},
      {"a pipe", "a pipe is not a file (a device or a pipe), so Tolvane does not put a file in its place"},
      {"dangling.3mf", "dangling.3mf is a link to a file that does not exist, so Tolvane does not write it"},
  };
  for (const Case& c : cases) {
    try {
      write_file_safely(folder.path() / c.name, "bytes");
      // Reached only when the write was accepted. An exception of another type is not caught here
      // and fails the test too.
      ADD_FAILURE() << c.name;
    } catch (const NotAFile& refusal) {
      EXPECT_STREQ(refusal.what(), c.message);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "a folder"));
  // Writing through the dangling link would have created the file it points to.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "gone.3mf"));
}

TEST(SafeFileWrite, AFailureBeforeTheRenameLeavesNoTrace) {
  TempFolder folder;
  // The target is a folder: the rename over it fails after the temporary file was written.
  std::filesystem::create_directory(folder.path() / "target");
  write_file(folder.path() / "target" / "inside", "kept");
  // The test above expects NotAFile for a folder, so both tests hold only while NotAFile derives
  // from std::system_error.
  EXPECT_THROW(write_file_safely(folder.path() / "target", "new"), std::system_error);
  EXPECT_EQ(read_file(folder.path() / "target" / "inside"), "kept");
  // The iterator does not descend, so the one entry is the target folder itself; a leftover
  // temporary file beside it would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(SafeFileWrite, LeftoversOfAKilledWriteAreClearedByTheNext) {
  TempFolder folder;
  auto target = folder.path() / "cube.3mf";
  // This name fits the target: a dot, cube.3mf, a dot, twelve hex digits and .tmp. The next two
  // names each miss in one part, the target's name or the digits, and must therefore survive.
  write_file(folder.path() / ".cube.3mf.0123456789ab.tmp", "half a write");
  write_file(folder.path() / ".other.3mf.0123456789ab.tmp", "another file's");
  write_file(folder.path() / ".cube.3mf.notours.tmp", "not a name we make");
  write_file_safely(target, "whole");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".cube.3mf.0123456789ab.tmp"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ".other.3mf.0123456789ab.tmp"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ".cube.3mf.notours.tmp"));
  EXPECT_EQ(read_file(target), "whole");
}

TEST(SafeFileWrite, CopyKeepsTimesToTheNanosecond) {
  TempFolder folder;
  auto source = folder.path() / "print.gcode";
  // Long enough that a copy in blocks of 64 KiB takes more than one: 200000 / 65536 is a little
  // over 3.
  write_file(source, std::string(200000, 'g'));
  // utimensat takes the access time first and the modification time second. The two differ in
  // seconds and nanoseconds, so swapped times would show, and all nine digits are used, so
  // rounding to microseconds would too.
  const timespec times[2] = {{1700000000, 123456789}, {1700000100, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  auto target = folder.path() / "usb" / "print.gcode";
  std::filesystem::create_directory(target.parent_path());
  copy_file_safely(source, target);
  struct stat info {};
  ::stat(target.c_str(), &info);  // before reading the copy, which moves its access time
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000100);
  EXPECT_EQ(info.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(info.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(target), read_file(source));
  // A source that cannot be opened must leave the earlier copy whole, which the next line checks.
  EXPECT_THROW(copy_file_safely(folder.path() / "missing", target), std::system_error);
  EXPECT_EQ(read_file(target), read_file(source));
}

TEST(FileReads, WholeFilesRangesAndFoldersThroughTheSeam) {
  TempFolder folder;
  FileSystem& files = system_file_system();
  // The length is given because the text holds a zero byte, at which a plain literal would end: {
  // \r \n } \0 and the four letters of tail make 9 bytes. The \r\n would show a read that
  // translates line ends.
  write_file(folder.path() / "b.json", std::string("{\r\n}\0tail", 9));
  write_file(folder.path() / "a.json", "");
  std::filesystem::create_directories(folder.path() / "c");

  EXPECT_EQ(read_whole_file(files, folder.path() / "b.json", 9), std::string("{\r\n}\0tail", 9));
  EXPECT_EQ(read_whole_file(files, folder.path() / "a.json", 0), "");
  // The last argument is a limit, not a size to cut to: 9 bytes pass with a limit of 9 and throw
  // with 8.
  EXPECT_THROW(read_whole_file(files, folder.path() / "b.json", 8), std::length_error);
  EXPECT_THROW(read_whole_file(files, folder.path() / "gone.json", 9), std::system_error);

  FileReader reader(files, folder.path() / "b.json");
  char middle[3];
  // Offsets 2, 3 and 4 hold the \n, the } and the zero byte.
  reader.read_exactly_at(2, middle, 3);
  EXPECT_EQ(std::string(middle, 3), std::string("\n}\0", 3));
  // Only offsets 7 and 8 are left, two bytes where three are asked for, and a short read is an
  // error rather than a partial result.
  EXPECT_THROW(reader.read_exactly_at(7, middle, 3), FileCutShort);

  // b.json was written first, so this order comes from sorting. The folder c is left out.
  EXPECT_EQ(files_in(files, folder.path()),
            (std::vector<std::filesystem::path>{folder.path() / "a.json", folder.path() / "b.json"}));
  EXPECT_EQ(folders_in(files, folder.path()), std::vector<std::filesystem::path>{folder.path() / "c"});
  EXPECT_TRUE(files_in(files, folder.path() / "gone").empty());
  EXPECT_TRUE(is_folder(files, folder.path() / "c"));
  EXPECT_FALSE(is_folder(files, folder.path() / "a.json"));
  EXPECT_EQ(info_if_present(files, folder.path() / "gone"), std::nullopt);
  // The system answers differently here than for a missing name, since a.json is a file and not a
  // folder (ENOTDIR, not ENOENT). Both count as absent.
  EXPECT_EQ(info_if_present(files, folder.path() / "a.json" / "below"), std::nullopt);
}

// A move that must never replace: a file put at the target meanwhile is kept, and so is the moved one.
TEST(FileReads, RenameNewNeverReplacesAFile) {
  TempFolder folder;
  FileSystem& files = system_file_system();
  const std::filesystem::path built = folder.path() / "built.3mf", target = folder.path() / "part.3mf";
  write_file(built, "new project");
  files.rename_new(built, target);
  EXPECT_EQ(read_file(target), "new project");
  EXPECT_FALSE(std::filesystem::exists(built));

  write_file(built, "another build");
  try {
    files.rename_new(built, target);
    ADD_FAILURE() << "moved over an existing file";
  } catch (const std::system_error& error) {
    // Compares with the portable condition, so any system error that maps to file_exists matches.
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_file(target), "new project");
  EXPECT_EQ(read_file(built), "another build");
}

TEST(UserFolders, DocumentsAndSlicerDataFollowTheEnvironment) {
  TempFolder home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  // APPDATA wins over XDG_CONFIG_HOME, as the inner block shows, so it must be gone before
  // slicer_data_folder is first asked.
  unsetenv("APPDATA");
  // No user-dirs.dirs exists yet, so the answer is the fallback under HOME.
  EXPECT_EQ(documents_folder(), home.path() / "Documents");
  write_file(home.path() / "cfg" / "user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(documents_folder(), home.path() / "Dokumente");
  EXPECT_EQ(slicer_data_folder(), home.path() / "cfg");
  {
    ScopedEnv app_data("APPDATA", "/tmp/roaming");
    EXPECT_EQ(slicer_data_folder(), "/tmp/roaming");
    EXPECT_EQ(app_data_folder(), "/tmp/roaming");
  }
  // Unset in the middle of the test to reach the .config fallback; config_env still restores the
  // former value at the end.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(slicer_data_folder(), home.path() / ".config");
}

TEST(Desktop, BrowserVariableIsRunWithTheAddress) {
  TempFolder folder;
  auto recorder = folder.path() / "record-browser";
  // The script writes its arguments, one per line, to a file named opened beside itself.
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n");
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  // BROWSER is a list split at colons. The first program does not exist, so the second has to be
  // tried, with %s replaced by the address. The address holds colons itself, so the list must be
  // split before it is filled in.
  ScopedEnv browser("BROWSER", "/nonexistent/browser:" + recorder.string() + " --new-window %s");
  const std::string url = "http://127.0.0.1:8462/?access_key=abc";
  ASSERT_TRUE(open_in_browser(url));
  auto opened = folder.path() / "opened";
  // The browser runs as a process of its own, so its file is awaited for at most 500 times 10 ms,
  // five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(opened), "--new-window\n" + url + "\n");
}

}  // namespace
}  // namespace tolvane::platform
