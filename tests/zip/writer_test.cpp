// Archives written by write_zip, checked with other readers: Python's zipfile
// (tests/fixtures/zip/list_zip.py) and Info-ZIP's unzip -t.
#include "zip/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "platform/program_location.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_folder.hpp"
#include "zip/archive.hpp"

namespace tolvane::zip {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

fs::path fixture_script(const std::string& name) { return testing::fixture_path("zip/" + name); }

platform::ProcessResult run(std::vector<std::string> arguments, const fs::path& folder = {}) {
  return testing::run_program(std::move(arguments), folder);
}

// Two lowercase digits per byte, so binary contents can be compared with the text in the JSON
// listing. The loop variable is unsigned because a byte such as 0x89 could otherwise be negative
// and index before the digits.
std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// What Python's zipfile reads from the archive at `path`.
nlohmann::json zipfile_listing(const fs::path& path) {
  auto result = run({"python3", fixture_script("list_zip.py").string(), path.string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // After a failed run the output may be an error message, so it is not parsed. The empty object
  // lets callers go on: its "entries" reads as null with size 0, which their size checks then
  // report.
  return result.exit_code == 0 ? nlohmann::json::parse(result.output) : nlohmann::json::object();
}

// With -t unzip unpacks each entry in memory and compares its checksum, writing no files; -q
// shortens the output shown on failure.
void expect_unzip_finds_no_errors(const fs::path& path) {
  auto result = run({"unzip", "-tq", path.string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

// A PNG signature followed by 4096 patterned bytes, not a real image. As 37 is odd, each run of
// 256 steps passes through all byte values, zero included, and i >> 8 shifts every run by one: the
// first starts 0, 37, 74, the second 1, 38, 75.
std::string thumbnail() {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 4096; ++i) png += static_cast<char>(i * 37 + (i >> 8));
  return png;
}

// One entry for each thing a writer could get wrong: a name with a backslash, CRLF line ends,
// binary bytes, a name outside ASCII and empty contents. The round-trip check below relies on the
// backslash name being at index 1.
ZipEntries project() {
  ZipEntries entries;
  entries.set("[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>\n");
  entries.set("3D\\3dmodel.model", "<model>\r\n  <build/>\r\n</model>\n");
  entries.set("Metadata/plate_1.png", thumbnail());
  entries.set("Metadata/Ünïcødé näme.config", "Grüße");
  entries.set("Metadata/empty.config", "");
  return entries;
}

// The local time of `when` as zipfile gives it back: (year, month, day, hour, minute, second)
// with the seconds rounded down to even, as MS-DOS stores them.
std::vector<int> dos_fields(std::chrono::system_clock::time_point when) {
  std::string text = platform::format_local_time("%Y %m %d %H %M %S", when);
  std::vector<int> fields(6);
  const char* at = text.data();
  for (int& field : fields) {
    while (*at == ' ') ++at;
    // from_chars does not skip blanks, hence the loop before it; it returns where the number
    // ended, which is where the next field starts.
    at = std::from_chars(at, text.data() + text.size(), field).ptr;
  }
  // An odd second loses one, so 45 becomes 44; even ones stay.
  fields[5] -= fields[5] % 2;
  return fields;
}

TEST(ZipWrite, OtherReadersReadEveryEntryAsWritten) {
  ZipEntries entries = project();
  // Its seconds are 45, so the comparison also covers the rounding down to 44.
  const auto stamp = std::chrono::system_clock::from_time_t(1715941845);  // a moment in May 2024
  for (bool force_zip64 : {false, true}) {
    SCOPED_TRACE(force_zip64 ? "forced ZIP64" : "plain");
    TempFolder folder;
    fs::path path = folder.path() / "project.3mf";
    write_file(path, write_zip(entries, {.stamp = stamp, .force_zip64 = force_zip64}));
    expect_unzip_finds_no_errors(path);

    nlohmann::json listing = zipfile_listing(path);
    EXPECT_TRUE(listing["bad"].is_null());
    // Fatal, because the loop below reads both lists by the same index.
    ASSERT_EQ(listing["entries"].size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const nlohmann::json& read = listing["entries"][i];
      std::string name = entries[i].name;
      // The writer stores slashes, so the expected name gets the same replacement before it is
      // compared.
      std::replace(name.begin(), name.end(), '\\', '/');
      SCOPED_TRACE(name);
      EXPECT_EQ(read["name"], name);
      EXPECT_EQ(read["hex"], to_hex(entries[i].bytes));
      EXPECT_EQ(read["compress_type"], 8);  // Deflate, the thumbnail and the empty entry too
      // Without the cast, a signed char would make every byte of a UTF-8 name count as below 0x80.
      bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      // Bit 11 marks a name as UTF-8. It is expected just where the name needs it, so plain ASCII
      // names must leave it clear.
      EXPECT_EQ((read["flag_bits"].get<int>() & 0x800) != 0, !ascii);
      EXPECT_EQ(read["flag_bits"].get<int>() & 0x8, 0);  // no data descriptor
      EXPECT_EQ(read["date_time"].get<std::vector<int>>(), dos_fields(stamp));
      // The version needed to extract, times ten: 2.0 covers Deflate, 4.5 is required for ZIP64.
      EXPECT_EQ(read["extract_version"], force_zip64 ? 45 : 20);
    }

    ZipEntries back = read_zip_file(path);
    ASSERT_EQ(back.size(), entries.size());
    EXPECT_EQ(back[1].name, "3D/3dmodel.model");
    // Compared inside EXPECT_TRUE, so a mismatch does not print kilobytes of binary data.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(back[i].bytes == entries[i].bytes);
  }
}

TEST(ZipWrite, StampsEveryEntryWithTheLocalTimeNow) {
  auto before = std::chrono::system_clock::now();
  std::string archive = write_zip(project());
  auto after = std::chrono::system_clock::now();
  TempFolder folder;
  write_file(folder.path() / "project.3mf", archive);
  nlohmann::json listing = zipfile_listing(folder.path() / "project.3mf");
  ASSERT_EQ(listing["entries"].size(), project().size());
  for (const auto& entry : listing["entries"]) {
    auto stamp = entry["date_time"].get<std::vector<int>>();
    // Vectors compare element by element from the year down, which is order in time. Both bounds
    // are rounded like the stamp: if the test starts at second 13 and the entry is stamped in that
    // second, both read 12, whereas an unrounded bound would fail.
    EXPECT_GE(stamp, dos_fields(before));
    EXPECT_LE(stamp, dos_fields(after));
  }
}

TEST(ZipWrite, KeepsUntouchedEntriesByteForByteThroughARoundTrip) {
  // An archive from Info-ZIP's zip: stored thumbnail, deflated text.
  TempFolder folder;
  fs::create_directories(folder.path() / "in" / "3D");
  fs::create_directories(folder.path() / "in" / "Metadata");
  write_file(folder.path() / "in" / "3D" / "3dmodel.model", "<model>\n<build/>\n</model>\n");
  write_file(folder.path() / "in" / "Metadata" / "plate_1.png", thumbnail());
  write_file(folder.path() / "in" / "Metadata" / "project_settings.config", "{\n    \"layer_height\": \"0.2\"\n}");
  // -n .png stores the thumbnail uncompressed and -X leaves out extra file attributes. The names
  // are listed in the order the archive should have, with the thumbnail first; the rewritten
  // archive is checked against that order.
  auto zipped = run({"zip", "-q", "-X", "-n", ".png", "../original.3mf", "Metadata/plate_1.png", "3D/3dmodel.model",
                     "Metadata/project_settings.config"},
                    folder.path() / "in");
  ASSERT_EQ(zipped.exit_code, 0) << zipped.output;

  ZipEntries entries = read_zip_file(folder.path() / "original.3mf");
  // Replacing keeps this entry at index 1, while the new name set next goes to the end.
  entries.set("3D/3dmodel.model", "<model>\n<build><item objectid=\"1\"/></build>\n</model>\n");
  entries.set("Metadata/model_settings.config", "<config/>\n");
  fs::path rewritten = folder.path() / "rewritten.3mf";
  write_file(rewritten, write_zip(entries));
  expect_unzip_finds_no_errors(rewritten);

  nlohmann::json listing = zipfile_listing(rewritten);
  std::vector<std::string> names;
  for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Metadata/plate_1.png", "3D/3dmodel.model",
                                             "Metadata/project_settings.config", "Metadata/model_settings.config"}));
  // Entries 0 and 2 are compared with the files on disk, not with the map, so a mistake in reading
  // the first archive would show as well. Entry 1 was replaced, so the map holds its expected
  // bytes.
  EXPECT_EQ(listing["entries"][0]["hex"], to_hex(read_file(folder.path() / "in" / "Metadata" / "plate_1.png")));
  EXPECT_EQ(listing["entries"][2]["hex"],
            to_hex(read_file(folder.path() / "in" / "Metadata" / "project_settings.config")));
  EXPECT_EQ(listing["entries"][1]["hex"], to_hex(entries.at("3D/3dmodel.model")));
}

TEST(ZipWrite, WritesZip64EndRecordsForMoreThan65535Entries) {
  ZipEntries entries;
  // The plain end record counts entries in 16 bits, where 65'537 would wrap to 1. A reader has to
  // take the count from the ZIP64 record to see them all.
  const std::size_t count = 65'537;
  for (std::size_t i = 0; i < count; ++i) entries.set("3D/Objects/object_" + std::to_string(i) + ".model", std::to_string(i));
  TempFolder folder;
  fs::path path = folder.path() / "many.3mf";
  write_file(path, write_zip(entries));
  expect_unzip_finds_no_errors(path);
  auto counted = run({"python3", "-c",
                      "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.testzip(); "
                      "print(len(z.infolist()), z.read(z.infolist()[-1]).decode())",
                      path.string()});
  // Each entry contains its own number, so the last one reading 65536 shows that the end of the
  // directory was reached and in order.
  EXPECT_EQ(counted.output, "65537 65536\n");
  // Past the default entry limit, which no real project comes near.
  ZipEntries back = read_zip_file(path, {.max_entries = count});
  // A limit equal to the number of entries still lets the archive through.
  EXPECT_EQ(back.size(), count);
  EXPECT_EQ(back[count - 1].bytes, "65536");
}

TEST(ZipWrite, EmptyMapMakesAnEmptyArchive) {
  TempFolder folder;
  write_file(folder.path() / "empty.zip", write_zip(ZipEntries{}));
  // A null "entries" would count as empty too, so a failed run is caught by the exit code check
  // inside the helper and not by this line.
  EXPECT_TRUE(zipfile_listing(folder.path() / "empty.zip")["entries"].empty());
  EXPECT_TRUE(read_zip_file(folder.path() / "empty.zip").empty());
}

TEST(ZipWrite, RefusesNamesThatCollideOnceBackslashesAreReplaced) {
  ZipEntries entries;
  // Both names fit in the map, which compares them exactly. They become equal when write_zip turns
  // backslashes into slashes, so the clash has to be found there.
  entries.set("3D\\3dmodel.model", "a");
  entries.set("3D/3dmodel.model", "b");
  try {
    write_zip(entries);
    // Reached when write_zip returns normally; FAIL leaves the test at once.
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_STREQ(error.what(), "two entries would both be stored as 3D/3dmodel.model once backslashes become slashes");
  }
}

}  // namespace
}  // namespace tolvane::zip
