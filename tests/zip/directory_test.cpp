// The directory's records decoded from hand-packed bytes: every field where the format puts it,
// and nothing at all from bytes too few for the record or without its signature. (Whole archives
// from other writers are read in archive_test.cpp.)
#include "zip/directory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zip/error.hpp"
#include "zip/format.hpp"

namespace tolvane::zip {
namespace {

using namespace format;

// Packs one central directory record: 46 fixed bytes in the format's order, then name, extra field
// and comment. The three lengths are taken from the arguments and narrowed to 16 bits, so each
// must stay below 65536 bytes. The default sizes and offset all differ, so a decoder that swapped
// two of them would be noticed.
std::string central_header(std::string_view name, std::string_view extra, std::string_view comment,
                           std::uint32_t compressed = 7, std::uint32_t size = 9, std::uint32_t offset = 100) {
  std::string bytes;
  put32(bytes, CENTRAL_HEADER_SIGNATURE);
  put16(bytes, 20), put16(bytes, 20), put16(bytes, FLAG_UTF8_NAME), put16(bytes, METHOD_DEFLATE);
  put16(bytes, 0), put16(bytes, 0), put32(bytes, 0xCAFEF00D), put32(bytes, compressed), put32(bytes, size);
  put16(bytes, static_cast<std::uint16_t>(name.size())), put16(bytes, static_cast<std::uint16_t>(extra.size()));
  put16(bytes, static_cast<std::uint16_t>(comment.size())), put16(bytes, 0), put16(bytes, 0), put32(bytes, 0);
  put32(bytes, offset);
  return bytes.append(name).append(extra).append(comment);
}

// Packs the 22 fixed bytes of an end record and its comment. The entry count goes in twice, once
// for this disk and once for the whole archive, as in any archive kept in a single file.
std::string end_record(std::uint16_t entries, std::uint32_t size, std::uint32_t offset, std::string_view comment) {
  std::string bytes;
  put32(bytes, END_RECORD_SIGNATURE);
  put16(bytes, 0), put16(bytes, 0), put16(bytes, entries), put16(bytes, entries);
  put32(bytes, size), put32(bytes, offset), put16(bytes, static_cast<std::uint16_t>(comment.size()));
  return bytes.append(comment);
}

TEST(ZipDirectory, RecordsAreReadFieldByFieldAndOnlyWhole) {
  // The trailing "next" stands for whatever follows the record, so decoding has to stop by the
  // stored lengths and not at the end of the bytes.
  std::string header = central_header("3D/a.model", "", "note") + "next";
  std::optional<CentralHeader> central = CentralHeader::decode(header);
  ASSERT_TRUE(central);
  EXPECT_EQ(central->name, "3D/a.model");
  EXPECT_EQ(central->flags, FLAG_UTF8_NAME);
  EXPECT_EQ(central->method, METHOD_DEFLATE);
  EXPECT_EQ(central->crc, 0xCAFEF00Du);
  EXPECT_EQ(central->compressed, 7u);
  EXPECT_EQ(central->size, 9u);
  EXPECT_EQ(central->local_header_offset, 100u);
  // The name has 10 bytes, the extra field none and the comment 4, which gives the distance to the
  // following record.
  EXPECT_EQ(central->record_bytes, CentralHeader::BYTES + 10 + 4);

  std::string end = end_record(3, 500, 1000, "hi");
  std::optional<EndRecord> record = EndRecord::decode(end);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->entry_count, 3);
  EXPECT_EQ(record->directory_size, 500u);
  EXPECT_EQ(record->directory_offset, 1000u);
  EXPECT_EQ(record->comment_length, 2);

  // Cut anywhere inside the record (the name and comment included), or with another signature,
  // a record is not there at all.
  const std::string whole_header = central_header("3D/a.model", "", "note");
  for (std::size_t cut = 0; cut < whole_header.size(); ++cut)
    EXPECT_FALSE(CentralHeader::decode(std::string_view(whole_header).substr(0, cut))) << cut;
  // Cuts stop at the fixed part here, unlike the loop above: an end record whose comment is cut
  // short is still accepted, as the next test shows.
  for (std::size_t cut = 0; cut < EndRecord::BYTES; ++cut) EXPECT_FALSE(EndRecord::decode(end.substr(0, cut))) << cut;
  // Long enough for a local header, so it is the signature that must turn it down. The next two
  // inputs are likewise longer than the record asked for (24 bytes for a locator of 20, 80 for a
  // ZIP64 end record of 56) but begin with another signature.
  EXPECT_FALSE(LocalHeader::decode(std::string(LocalHeader::BYTES, 'P')));
  EXPECT_FALSE(Zip64Locator::decode(end));
  EXPECT_FALSE(Zip64EndRecord::decode(whole_header + std::string(20, '\0')));
}

TEST(ZipDirectory, TheEndRecordWhoseCommentReachesTheEndWins) {
  // A complete end record with an empty comment, used below as text inside another record's
  // comment.
  const std::string inner = end_record(1, 46, 0, "");
  struct Case {
    const char* what;
    std::string tail;
    std::optional<std::size_t> found;
  };
  // Each record follows the four bytes of "data", hence offset 4. In the second case the inner
  // record starts at 4 + 22 = 26 and ends at 48, nine bytes before the end, so the outer one is
  // chosen. In the third, 30 of 38 bytes remain: the comment claims 16 bytes but 8 are there, and
  // the record is found all the same.
  const Case cases[] = {
      {"plain", "data" + end_record(1, 46, 0, ""), 4},
      {"a comment holding a record", "data" + end_record(1, 46, 0, inner + " and more"), 4},
      {"a comment cut short", "data" + end_record(1, 46, 0, "a longer comment").substr(0, 30), 4},
      {"none", std::string(40, 'x'), std::nullopt},
      {"too short", "PK\5\6", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_end_record(c.tail), c.found) << c.what;
}

TEST(ZipDirectory, Zip64ValuesComeFromTheExtraFieldOnlyWhereMarked) {
  std::string extra;
  put16(extra, 0x5455), put16(extra, 1), extra += 'x';  // another block first
  // The block holds 16 bytes, two values of eight: the size, then the offset. The format leaves
  // out values whose 32-bit field is not marked, so a reader that expected the compressed size in
  // between would take 6'000'000'000 for it.
  put16(extra, ZIP64_EXTRA_ID), put16(extra, 16);
  put64(extra, 5'000'000'000ull), put64(extra, 6'000'000'000ull);
  std::string bytes = central_header("big", extra, "", 77, ZIP64_MARK_32, ZIP64_MARK_32);
  std::optional<CentralHeader> header = CentralHeader::decode(bytes);
  ASSERT_TRUE(header);
  ASSERT_TRUE(header->read_zip64_extra());
  EXPECT_EQ(header->size, 5'000'000'000ull);
  EXPECT_EQ(header->compressed, 77u);  // not marked, so kept
  EXPECT_EQ(header->local_header_offset, 6'000'000'000ull);

  // The size is marked but no extra field supplies it. Decoding the record still succeeds; the
  // failure shows when the extra field is read.
  std::string lacking = central_header("big", "", "", 77, ZIP64_MARK_32);
  std::optional<CentralHeader> without = CentralHeader::decode(lacking);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->read_zip64_extra());
}

TEST(ZipDirectory, EntriesMayNeitherOverlapNorReachTheDirectory) {
  // Names an entry by its position in the list as given, not by its place in the file; the
  // expected messages below depend on that.
  const auto name_of = [](std::size_t i) { return "e" + std::to_string(i); };
  // Given out of order: each entry's end is the next offset, the last one's the directory's.
  const EntryPlace sound[] = {{100, 1, 10}, {0, 1, 20}, {200, 1, 5}};
  // Ends come back in the order given: the entry at 100 ends at 200, the one at 0 ends at 100, and
  // the one at 200 ends where the directory starts, at 300.
  EXPECT_EQ(entry_span_ends(sound, 300, name_of), (std::vector<std::uint64_t>{200, 100, 300}));

  struct Case {
    std::vector<EntryPlace> places;
    std::string message;
  };
  // In the first case 0 + 1 + 80 would still end before 100; the 30 fixed bytes of a local header
  // bring it to 111, past the start of e1. In the second, e1 runs beyond the directory at 300, and
  // in the third the entry already starts beyond it.
  const Case cases[] = {
      {{{0, 1, 80}, {100, 1, 10}}, "the archive is damaged: entry e0 overlaps entry e1"},
      {{{0, 1, 10}, {100, 1, 300}}, "the archive is damaged: entry e1 lies outside the file's data"},
      {{{400, 1, 0}}, "the archive is damaged: entry e0 lies outside the file's data"},
  };
  for (const Case& c : cases) {
    try {
      entry_span_ends(c.places, 300, name_of);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tolvane::zip
