/*
 * Checks how installed slicers and their shipped profiles are found on disk, mostly against
 * made-up installs in temporary folders. An install place may contain a star; it is first expanded
 * into candidate paths, and the first candidate that is really a file is taken as the program.
 * From the program's path the tests then go on to the folders that hold its profiles. Tests that
 * depend on $HOME, symbolic links or Linux folder layouts are left out on Windows.
 */
#include "slicers/slicer_programs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "backends/registry.hpp"
#include "project/profiles.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::slicers {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;

void make_folder(const fs::path& path) { fs::create_directories(path); }

TEST(SlicerPrograms, AStarredFolderIsTriedNewestNameFirst) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "Creality";
  // An empty file is enough, since detection looks at the path and does not run the program.
  write_file(parent / "Creality Print 6.0" / "CrealityPrint.exe", "");
  write_file(parent / "Creality Print 7.0" / "CrealityPrint.exe", "");
  write_file(parent / "Creality Slicer 9" / "CrealityPrint.exe", "");  // another product
  make_folder(parent / "Creality Print 8.0" / "CrealityPrint.exe");      // a folder is not a program
  const fs::path place = parent / "Creality Print*" / "CrealityPrint.exe";

  // Expansion goes by folder name alone, so 8.0 is listed although its entry is a folder;
  // "Creality Slicer 9" does not fit the pattern.
  EXPECT_THAT(expand_install_place(place),
              ElementsAre(parent / "Creality Print 8.0" / "CrealityPrint.exe",
                          parent / "Creality Print 7.0" / "CrealityPrint.exe",
                          parent / "Creality Print 6.0" / "CrealityPrint.exe"));
  // Here 8.0 is passed over because its entry is no regular file, which makes 7.0 the newest real
  // program.
  EXPECT_EQ(first_installed({place}), (parent / "Creality Print 7.0" / "CrealityPrint.exe").string());
  // The 7.0 folder itself stays behind, so the search must move on from a match that has lost its
  // program.
  fs::remove(parent / "Creality Print 7.0" / "CrealityPrint.exe");
  EXPECT_EQ(first_installed({place}), (parent / "Creality Print 6.0" / "CrealityPrint.exe").string());

  // Places are tried in order; missing parents and plain missing files give nothing.
  const fs::path plain = root.path() / "plain" / "prusa-slicer";
  write_file(plain, "");
  // The first two places give nothing and the third exists, so the starred place after it is not
  // used, although it would match too.
  EXPECT_EQ(first_installed({root.path() / "missing" / "x*" / "prog", root.path() / "nothing-here", plain, place}),
            plain.string());
  EXPECT_EQ(first_installed({root.path() / "missing" / "x*" / "prog", root.path() / "nothing-here"}), std::nullopt);
  EXPECT_EQ(first_installed({root.path() / "plain"}), std::nullopt);
  EXPECT_THAT(expand_install_place(root.path() / "missing" / "x*"), ElementsAre());
}

#ifndef _WIN32

// Points $HOME at a folder of the test's own for its lifetime.
class TempHome {
 public:
  TempHome() {
    // Copied into a string because setenv may invalidate the pointer getenv returned. The optional
    // tells an unset variable from an empty one, so the destructor can restore either.
    if (const char* value = std::getenv("HOME")) former_ = value;
    setenv("HOME", folder_.path().c_str(), 1);
  }
  // Runs before the folder member is destroyed, so $HOME is restored while the temporary folder
  // still exists.
  ~TempHome() {
    if (former_) {
      setenv("HOME", former_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  testing::TempFolder folder_;
  std::optional<std::string> former_;
};

TEST(SlicerPrograms, TheNewestAppImageInTheHomeApplicationsFolderIsFound) {
  const backends::SlicerBackend& orca = backends::get_backend("orca");
  // A system-wide install would be detected in place of the test's files, so the test is skipped
  // then. Places beginning with "~" are not checked, because they fall under the home folder
  // replaced below.
  for (const fs::path& place : slicer_program("orca")->install_places)
    if (place.string().front() != '~' && fs::exists(place)) GTEST_SKIP() << "OrcaSlicer is installed at " << place;
  TempHome home;
  const fs::path apps = home.path() / "Applications";
  // Shows that the empty home gives no result, so the later find comes from the files written
  // next.
  EXPECT_EQ(orca.detect_exe(), std::nullopt);
  write_file(apps / "OrcaSlicer_Linux_AppImage_V2.2.0.AppImage", "");
  write_file(apps / "OrcaSlicer_Linux_AppImage_V2.3.0.AppImage", "");
  // This file has the right name but the wrong extension, and the next one the right extension but
  // another program's name; neither may be chosen.
  write_file(apps / "OrcaSlicer notes.txt", "");
  write_file(apps / "PrusaSlicer-2.9.2.AppImage", "");
  EXPECT_EQ(orca.detect_exe(), (apps / "OrcaSlicer_Linux_AppImage_V2.3.0.AppImage").string());
  EXPECT_TRUE(backends::is_program_of(*orca.detect_exe(), "orca"));
}

TEST(SlicerPrograms, DebiansPrusaSlicerIsFoundAndRecognised) {
  const std::string debian = "/usr/bin/prusa-slicer";
  if (!fs::is_regular_file(debian)) GTEST_SKIP() << "Debian's prusa-slicer is not installed";
  EXPECT_EQ(backends::get_backend("prusa").detect_exe(), debian);
  EXPECT_TRUE(backends::is_program_of(debian, "prusa"));
  EXPECT_FALSE(backends::is_program_of(debian, "bambu"));
  // Its shipped profiles live under /usr/share, not beside the program.
  std::vector<fs::path> folders = resource_folders(debian);
  auto with_profiles = std::find_if(folders.begin(), folders.end(),
                                    [](const fs::path& folder) { return fs::is_directory(folder / "profiles"); });
  // Must stop the test here, as the next check dereferences the iterator.
  ASSERT_NE(with_profiles, folders.end());
  EXPECT_EQ(*with_profiles, fs::path("/usr/share/PrusaSlicer"));
}

TEST(SlicerPrograms, ProfilesAreFoundInEachLinuxInstallLayout) {
  testing::TempFolder root;
  const fs::path& r = root.path();
  struct Case {
    const char* layout;
    fs::path exe;
    fs::path profiles;  // the vendor folders' parent
  };
  const Case cases[] = {
      {"distribution package", r / "usr" / "bin" / "bambu-studio", r / "usr" / "share" / "BambuStudio" / "profiles"},
      {"tarball in /opt", r / "opt" / "OrcaSlicer" / "bin" / "orca-slicer",
       r / "opt" / "OrcaSlicer" / "resources" / "profiles"},
      {"beside the program", r / "CrealityPrint" / "CrealityPrint", r / "CrealityPrint" / "resources" / "profiles"},
  };
  // The layouts are all created before any lookup, so each program must lead to its own profiles
  // while the others' are present.
  for (const Case& c : cases) {
    write_file(c.exe, "");
    make_folder(c.profiles / "BBL" / "machine");
  }
  // A link in /usr/local/bin into the /opt install.
  make_folder(r / "usr" / "local" / "bin");
  // The link's own surroundings hold no profiles for it, so the lookup has to follow the link to
  // its target.
  fs::create_symlink(r / "opt" / "OrcaSlicer" / "bin" / "orca-slicer", r / "usr" / "local" / "bin" / "orca-slicer");

  // The callback supplies no folder, which leaves the program's path as what the lookups below
  // have to go on.
  project::JsonPresetLibrary library("BBL", [] { return std::optional<fs::path>(); });
  for (const Case& c : cases) EXPECT_EQ(library.library_root(c.exe.string()), c.profiles / "BBL") << c.layout;
  EXPECT_EQ(library.library_root((r / "usr" / "local" / "bin" / "orca-slicer").string()),
            r / "opt" / "OrcaSlicer" / "resources" / "profiles" / "BBL");
  EXPECT_EQ(library.library_root((r / "elsewhere" / "orca-slicer").string()), std::nullopt);
  EXPECT_EQ(library.library_root(""), std::nullopt);
}

#endif

}  // namespace
}  // namespace tolvane::slicers

namespace tolvane::slicers {
namespace {

TEST(SlicerPrograms, MessagesNameTheProgramsAsThisSystemCallsThem) {
#ifndef _WIN32
  EXPECT_EQ(program_names_for_people({"bambu-studio.exe", "BambuStudio.exe"}),
            (std::vector<std::string>{"bambu-studio", "BambuStudio"}));
  // Names that differ just in case count as one once the extension is gone, and the first spelling
  // is kept. A hyphen does make a difference, which is why both names in the check above remain.
  EXPECT_EQ(program_names_for_people({"prusa-slicer.exe", "PRUSA-SLICER.EXE", "prusa-slicer-console.exe"}),
            (std::vector<std::string>{"prusa-slicer", "prusa-slicer-console"}));
  // Removing the extension here would leave an empty name, so it stays.
  EXPECT_EQ(program_names_for_people({".exe"}), std::vector<std::string>{".exe"});
#endif
}

}  // namespace
}  // namespace tolvane::slicers
