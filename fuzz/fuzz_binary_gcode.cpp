// The binary G-code reader over any bytes: only ProjectErrors come out; the whole text is valid
// UTF-8 and is exactly the G-code blocks' payloads, MeatPack-decoded where their encoding says so;
// heatshrink never passes its cap and stops exactly at it. The first byte picks the bit widths for
// a direct heatshrink run over the rest.
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/binary_gcode.hpp"
#include "analysis/heatshrink.hpp"
#include "analysis/meatpack.hpp"
#include "fuzz_check.hpp"
#include "project_error.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  using namespace tolvane::analysis;
  using namespace tolvane::analysis::bgcode;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const BgcodeLimits limits{.max_block_bytes = 1 << 20, .max_total_bytes = 4 << 20};

  bool blocks_failed = false;
  std::string joined;
  try {
    for (const Block& block : blocks(bytes, limits)) {
      FUZZ_CHECK(block.payload.size() <= limits.max_block_bytes, "a payload passes the block cap");
      if (block.type != BLOCK_GCODE) continue;
      std::uint16_t encoding = block.parameters.size() >= 2
                                   ? static_cast<std::uint16_t>(static_cast<unsigned char>(block.parameters[0]) |
                                                                static_cast<unsigned char>(block.parameters[1]) << 8)
                                   : 0;
      joined += encoding == 1 || encoding == 2 ? meatpack_decode(block.payload) : block.payload;
    }
  } catch (const ProjectError&) {
    blocks_failed = true;
  }
  try {
    std::string text = bgcode::gcode_text(bytes, limits);
    FUZZ_CHECK(text::is_valid_utf8(text), "the text is not UTF-8");
    if (!blocks_failed) FUZZ_CHECK(text == text::to_valid_utf8(joined), "the text is not the G-code blocks' payloads");
  } catch (const ProjectError&) {
  }

  if (size < 1) return 0;
  const int window = 4 + data[0] % 12;
  const int lookahead = 3 + (data[0] >> 4) % (window - 3 > 0 ? window - 3 : 1);
  const std::string_view stream = bytes.substr(1);
  const std::string whole = heatshrink_decode(stream, window, lookahead);
  FUZZ_CHECK(whole.size() <= stream.size() * 8 / 9 + stream.size() * 8 / (1 + window + lookahead) * (1u << lookahead),
             "heatshrink made more than its input can hold");
  FUZZ_CHECK(heatshrink_decode(stream, window, lookahead, whole.size()) == whole, "the exact cap changes the output");
  if (!whole.empty()) {
    bool refused = false;
    try {
      heatshrink_decode(stream, window, lookahead, whole.size() - 1);
    } catch (const ProjectError&) {
      refused = true;
    }
    FUZZ_CHECK(refused, "heatshrink passed its cap");
  }
  const std::string unpacked = meatpack_decode(bytes);
  FUZZ_CHECK(unpacked.size() <= 2 * size, "MeatPack made more than two characters a byte");
  return 0;
}
