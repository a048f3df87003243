/*
 * Checks that make_temp_folder creates a new, empty folder with the given prefix, open to its
 * owner alone, inside the system's temporary folder, and that it throws when it cannot. TempDirFor
 * points TMPDIR at a TempFolder, so the place is known and what is made there goes away with it.
 */
#include "platform/temp_folder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "support/temp_folder.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

// Points $TMPDIR somewhere for one test and puts the former value back.
class TempDirFor {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  explicit TempDirFor(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) former_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempDirFor() { former_ ? setenv("TMPDIR", former_->c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> former_;
};

TEST(MakeTempFolder, MakesAFreshPrivateFolderEachTimeInTheSystemsTemporaryFolder) {
  testing::TempFolder system_temp;
  TempDirFor temp(system_temp.path());
  // The same prefix twice, so only the part added after it can keep the two names apart.
  const fs::path first = make_temp_folder("tolvane-newjob-");
  const fs::path second = make_temp_folder("tolvane-newjob-");
  EXPECT_NE(first, second);
  for (const fs::path& made : {first, second}) {
    EXPECT_EQ(made.parent_path(), system_temp.path());
    EXPECT_TRUE(made.filename().string().starts_with("tolvane-newjob-")) << made;
    EXPECT_GT(made.filename().string().size(), std::string("tolvane-newjob-").size());
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    struct stat status {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "another user could read what is built there";
  }
}

TEST(MakeTempFolder, AFolderThatCannotBeMadeIsAnError) {
  testing::TempFolder system_temp;
  // This folder is never created.
  TempDirFor temp(system_temp.path() / "gone");
  // temp_directory_path refuses a $TMPDIR that is no folder, and mkdtemp one it cannot write in.
  EXPECT_THROW(make_temp_folder("tolvane-newjob-"), std::system_error);
}

}  // namespace
}  // namespace tolvane::platform
