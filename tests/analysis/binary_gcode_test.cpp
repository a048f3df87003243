// The binary G-code reader against hand-made streams, the heatshrink known-answer vectors, and
// files written by the test encoder in every compression, encoding and checksum setting.
#include "analysis/binary_gcode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "analysis/gcode_encoder.hpp"
#include "analysis/heatshrink.hpp"
#include "analysis/meatpack.hpp"
#include "project_error.hpp"

namespace tolvane::analysis {
namespace {

using namespace bgcode;

using namespace std::string_literals;
using testing::BgcodeOptions;

// Builds a string from byte values, so the streams below can hold zero bytes, where a plain
// literal converted to a string would end at the first one.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs `f` and returns the message of the ProjectError it throws. Without a throw it returns "(no
// error)", which none of the expected messages match, so a missing refusal fails the test and
// shows up in its output. Any other exception passes through and fails the test.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const ProjectError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Heatshrink, DecodesKnownStreams) {
  struct Case {
    const char* what;
    std::string encoded;
    int window, lookahead;
    std::string decoded;
  };
  // Each literal is a 1 bit and eight data bits; a back-reference is a 0 bit, the offset less one
  // and the count less one. In the third case a0 80 01 00 reads as 1, 01000001 ('A'), 0, eleven
  // zero bits (offset 1), 0010 (count 3), and the seven zero bits left over are too few for
  // another item. In the fourth, offset 3 after a single 'B' starts two bytes before the output:
  // two zeros, the 'B', then the first zero just copied.
  const Case cases[] = {
      {"five literals (window 8, lookahead 3)", bytes({0xb0, 0xd8, 0xac, 0x76, 0x4b, 0x28}), 8, 3, "abcde"},
      {"four literals and a back-reference of 4", bytes({0xb0, 0xd8, 0xac, 0x76, 0x40, 0x1b}), 8, 3, "abcdabcd"},
      {"a literal A and a back-reference of offset 1, count 3", bytes({0xa0, 0x80, 0x01, 0x00}), 11, 4, "AAAA"},
      {"a back-reference reaching before the start reads zeros", bytes({0xa1, 0x00, 0x11, 0x80}), 11, 4, "B\0\0B\0"s},
      {"a stream that ends inside a back-reference stops there", bytes({0xa0, 0x80}), 11, 4, "A"},
      {"no input", "", 12, 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(heatshrink_decode(c.encoded, c.window, c.lookahead), c.decoded) << c.what;
}

TEST(Heatshrink, ReadsWhatTheEncoderWrites) {
  // The fixed seed and the plain use of the generator's output give the same input on every run
  // and platform.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "G1 X" + std::to_string(random() % 200) + "." + std::to_string(random() % 1000) + " E.0" + std::to_string(random() % 90) + "\n";
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>(random()));
  std::string phrases;  // repeats longer than 16 bytes, from further back than 16
  for (int i = 0; i < 200; ++i) phrases += "; layer " + std::to_string(i % 7) + " of a long repeated comment line\n";
  for (const std::string& input : {text, noise, phrases, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"s})
    // Binary G-code uses 11/4 and 12/4; a longer lookahead copies more than 16 bytes at once.
    for (auto [window, lookahead] : {std::pair{11, 4}, {12, 4}, {8, 3}, {11, 8}})
      EXPECT_EQ(heatshrink_decode(testing::heatshrink_encode(input, window, lookahead), window, lookahead), input)
          << window << "/" << lookahead;
}

// The cap is inclusive: the four bytes of "AAAA" pass a cap of 4 and are refused at 3, where the
// back-reference would cross it halfway through its copy.
TEST(Heatshrink, RefusesOutputOverItsCap) {
  std::string encoded = testing::heatshrink_encode(std::string(100000, 'x'), 11, 4);
  EXPECT_NE(error_of([&] { heatshrink_decode(encoded, 11, 4, 50000); }).find("damaged"), std::string::npos);
  const std::string aaaa = bytes({0xa0, 0x80, 0x01, 0x00});
  EXPECT_EQ(heatshrink_decode(aaaa, 11, 4, 4), "AAAA");
  EXPECT_NE(error_of([&] { heatshrink_decode(aaaa, 11, 4, 3); }).find("damaged"), std::string::npos);
}

TEST(MeatPack, DecodesCommandsPackedBytesAndFullCharacters) {
  struct Case {
    const char* what;
    std::string packed;
    std::string text;
  };
  // Bytes ff ff announce a command: fb turns packing on, fa turns it off, f7 and f6 switch
  // no-spaces mode on and off, f9 resets. A packed byte holds its first character in the low half,
  // so c1 is '1' then a line feed, while in 1c the line feed is low and the 1 above it is dropped.
  const Case cases[] = {
      {"packing on; low half first; a line feed low makes the high half padding",
       bytes({0xff, 0xff, 0xfb, 0xc1, 0x1c}), "1\n\n"},
      {"packing off passes bytes through", "G1 X1\n", "G1 X1\n"},
      {"code 11 is a space, or E in no-spaces mode", bytes({0xff, 0xff, 0xfb, 0x1b, 0xff, 0xff, 0xf7, 0x1b, 0xff, 0xff, 0xf6, 0x1b}),
       " 1E1 1"},
      {"low half 15: the full byte, then the high half", bytes({0xff, 0xff, 0xfb, 0xdf, 'M'}), "MG"},
      {"high half 15: the low half, then the full byte", bytes({0xff, 0xff, 0xfb, 0xf1, 'Y'}), "1Y"},
      {"both halves 15: two full bytes", bytes({0xff, 0xff, 0xfb, 0xff, 'A', 'B', 0xe2}), "AB2X"},
      {"disable packing and reset all", bytes({0xff, 0xff, 0xfb, 0x21, 0xff, 0xff, 0xfa, 'a', 0xff, 0xff, 0xfb, 0xff, 0xff, 0xf9, 'b'}),
       "12ab"},
      {"the configuration query changes nothing", bytes({0xff, 0xff, 0xf8, 'Q'}), "Q"},
  };
  for (const Case& c : cases) EXPECT_EQ(meatpack_decode(c.packed), c.text) << c.what;
}

// Spaces of commands are lost in both modes, so the expected text is not the input. Without
// comments "; move" and the whole "; a note" line go, but the TYPE marker stays because it stands
// alone on its line.
TEST(MeatPack, ReadsWhatTheEncoderWrites) {
  const std::string gcode = "G1 X10.5 Y-3 E.25 ; move\n;TYPE:Perimeter\nM73 P0 R42\n; a note\nG92 E0\n";
  EXPECT_EQ(meatpack_decode(testing::meatpack_encode(gcode, true)),
            "G1X10.5Y-3E.25; move\n;TYPE:Perimeter\nM73P0R42\n; a note\nG92E0\n");
  EXPECT_EQ(meatpack_decode(testing::meatpack_encode(gcode, false)), "G1X10.5Y-3E.25\n;TYPE:Perimeter\nM73P0R42\nG92E0\n");
}

// Lines of 18 to 20 bytes, 3000 of them, make at least 54000 bytes, so blocks of 4096 split the
// text many times and the reader has to join the pieces without a gap.
const std::string GCODE = [] {
  std::string text = ";LAYER_CHANGE\n;Z:0.2\n;TYPE:External perimeter\n";
  for (int i = 0; i < 3000; ++i) text += "G1 X" + std::to_string(i % 97) + ".25 Y" + std::to_string(i % 13) + " E0.0" + std::to_string(i % 7 + 1) + "\n";
  return text;
}();

TEST(BinaryGcode, ReadsEveryCompressionWithAndWithoutChecksums) {
  for (std::uint16_t compression : {0, 1, 2, 3})
    for (bool raw : {false, true})
      for (bool checksum : {true, false}) {
        // Raw Deflate differs from the default only for compression 1; skipping the rest leaves
        // ten distinct files instead of sixteen.
        if (raw && compression != 1) continue;
        BgcodeOptions options{.compression = compression, .checksum = checksum, .raw_deflate = raw, .block_bytes = 4096};
        std::string file = testing::encode_bgcode(GCODE, options);
        SCOPED_TRACE("compression " + std::to_string(compression) + (raw ? " raw" : "") + (checksum ? " checked" : ""));
        EXPECT_EQ(gcode_text(file), GCODE);
        std::vector<Block> all = blocks(file);
        // Five blocks precede the G-code, and the text needs more than one block of its own. The
        // assertion also stops the test before the indexing below could run past the end.
        ASSERT_GE(all.size(), 7u);
        std::vector<std::uint16_t> types;
        for (std::size_t i = 0; i < 5; ++i) types.push_back(all[i].type);
        EXPECT_EQ(types, (std::vector<std::uint16_t>{BLOCK_FILE_METADATA, BLOCK_PRINTER_METADATA, BLOCK_THUMBNAIL,
                                                    BLOCK_PRINT_METADATA, BLOCK_SLICER_METADATA}));
        EXPECT_EQ(all[0].payload, "Producer=Tolvane tests\n");
        // Three little-endian 16-bit values: format 0, width 16, height 12.
        EXPECT_EQ(all[2].parameters, bytes({0, 0, 16, 0, 12, 0}));
        EXPECT_EQ(all[5].type, BLOCK_GCODE);
        EXPECT_EQ(all[5].parameters, bytes({0, 0}));
      }
}

// A header with no blocks is a valid, empty file. The magic has to be complete and at the very
// start: "GCD" is too short and ";GCDE" has it one byte late.
TEST(BinaryGcode, HeaderAloneAndMissingMagic) {
  EXPECT_TRUE(blocks(testing::bgcode_header(true)).empty());
  EXPECT_EQ(gcode_text(testing::bgcode_header(false)), "");
  EXPECT_TRUE(is_binary("GCDE"));
  for (std::string not_binary : {""s, "GCD"s, ";GCDE\n"s, "G1 X1\n"s})
    EXPECT_EQ(error_of([&] { blocks(not_binary); }), "not a binary G-code file") << not_binary;
}

// The middle block declares compression 9, which the reader does not know. Its header still
// carries the stored size, 2, so the reader can step over the data and find the third block.
TEST(BinaryGcode, CopiesAPlainBlockAndSkipsUnknownCompressions) {
  std::string file = testing::bgcode_header(false) +
                     testing::bgcode_block(BLOCK_GCODE, 0, 6, bytes({0, 0}), "G1 X1\n", false) +
                     testing::bgcode_block(BLOCK_GCODE, 9, 6, bytes({0, 0}), "\x01\x02", false) +
                     testing::bgcode_block(BLOCK_GCODE, 0, 6, bytes({0, 0}), "G1 X2\n", false);
  EXPECT_EQ(gcode_text(file), "G1 X1\nG1 X2\n");
  EXPECT_EQ(blocks(file).size(), 2u);
}

// The checksum covers a block's header as well as its data, so a changed size field must be
// refused just like changed G-code.
TEST(BinaryGcode, RefusesDamageWhenChecksumsAreDeclared) {
  const std::string good = testing::encode_bgcode(GCODE, {.compression = 2, .encoding = 2, .block_bytes = 4096});
  struct Case {
    const char* what;
    std::string file;
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  std::string flipped_size = good;
  // The file header takes 10 bytes, and the block's type and compression 2 bytes each, which puts
  // the size at offset 14.
  flipped_size[10 + 4] ^= 0x01;  // the first block's uncompressed size
  const Case cases[] = {
      {"a flipped bit in a G-code block", flipped},
      {"a flipped bit in a block header", flipped_size},
      {"cut inside a block's data", good.substr(0, good.size() / 2)},
      {"cut inside the last checksum", good.substr(0, good.size() - 2)},
      {"cut inside a block header", good.substr(0, 10 + 5)},
  };
  for (const Case& c : cases) {
    std::string message = error_of([&] { gcode_text(c.file); });
    // Searching backwards from position 0 can only match at the start, so this checks the
    // message's prefix.
    EXPECT_EQ(message.rfind("The sliced file is damaged: ", 0), 0u) << c.what << ": " << message;
  }
}

// With no checksum to fail, a cut file is read as far as it goes; what comes out must be a true
// prefix of the text.
TEST(BinaryGcode, WithoutChecksumsATruncatedFileGivesShorterText) {
  const std::string file = testing::encode_bgcode(GCODE, {.checksum = false, .block_bytes = 4096});
  std::string text = gcode_text(file.substr(0, file.size() - 1000));
  EXPECT_LT(text.size(), GCODE.size());
  EXPECT_EQ(GCODE.substr(0, text.size()), text);
}

TEST(BinaryGcode, RefusesBrokenDeflateAndBlocksOverTheLimits) {
  // The checksum is valid for these bytes, so the refusal has to come from unpacking and not from
  // the CRC.
  std::string broken = testing::bgcode_header(true) + testing::bgcode_block(BLOCK_GCODE, 1, 100, bytes({0, 0}), "\xff\xff\xff\xff garbage", true);
  EXPECT_NE(error_of([&] { gcode_text(broken); }).find("does not unpack"), std::string::npos);

  // The single line of 200001 bytes fits in one block of 1 MiB, twice the limit of 100000 set
  // below, though its compressed form is tiny.
  const std::string big = testing::encode_bgcode(std::string(200000, ';') + "\n", {.compression = 1, .block_bytes = 1 << 20});
  BgcodeLimits small{.max_block_bytes = 100000, .max_total_bytes = 1 << 20};
  EXPECT_NE(error_of([&] { gcode_text(big, small); }).find("more than"), std::string::npos);
  std::string claims = testing::bgcode_header(false) + testing::bgcode_block(BLOCK_GCODE, 0, 0, bytes({0, 0}), "", false);
  // Setting the three low bytes of the size makes an empty block declare 16777215 bytes. The error
  // must come from the claim itself, as there is no data to count.
  claims[10 + 4] = '\xff';
  claims[10 + 5] = '\xff';
  claims[10 + 6] = '\xff';
  EXPECT_NE(error_of([&] { gcode_text(claims, small); }).find("claims more than"), std::string::npos);
}

// The byte ff can't occur in UTF-8, so it becomes U+FFFD, whose encoding is the three bytes ef bf
// bd.
TEST(BinaryGcode, ReplacesIllFormedUtf8) {
  std::string file = testing::bgcode_header(false) + testing::bgcode_block(BLOCK_GCODE, 0, 4, bytes({0, 0}), ";\xff\n", false);
  EXPECT_EQ(gcode_text(file), ";\xef\xbf\xbd\n");
}

}  // namespace
}  // namespace tolvane::analysis
