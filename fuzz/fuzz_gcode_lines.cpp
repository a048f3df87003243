// The G-code toolpath reader over any text: it never fails; the same text read in pieces of any
// size gives the same facts; every coordinate and sum is finite; the segment counts agree; the
// payload has the length its layout gives. The first byte picks the piece size.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/toolpath.hpp"
#include "analysis/toolpath_facts.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane::analysis;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Toolpath whole = parse(text);
  ToolpathParser parser;
  for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(text.substr(at, piece));
  const Toolpath pieces = parser.finish();
  const std::string facts_whole = facts(whole).dump();
  FUZZ_CHECK(facts(pieces).dump() == facts_whole, tolvane::fuzz::printable(text));

  std::size_t segments = 0, expected_payload = 8;
  for (const Layer& layer : whole.layers) {
    FUZZ_CHECK(layer.xy.size() == 4 * layer.kinds.size(), "four coordinates per segment");
    for (float v : layer.xy) FUZZ_CHECK(std::isfinite(v), "a coordinate is not finite");
    for (std::uint8_t kind : layer.kinds) FUZZ_CHECK(kind < KINDS.size(), "a kind outside the table");
    FUZZ_CHECK(std::isfinite(layer.extrusion_mm) && std::isfinite(layer.travel_mm) && layer.height &&
                   std::isfinite(*layer.height) && std::isfinite(layer.z),
               "a layer's number is not finite");
    segments += layer.segments();
    expected_payload += 12 + 17 * layer.segments() + (4 - layer.segments() % 4) % 4;
  }
  FUZZ_CHECK(segments == whole.segments, "the segment counts disagree");
  FUZZ_CHECK(payload(whole).size() == expected_payload, "the payload's length is not its layout's");
  if (whole.bbox)
    for (double v : *whole.bbox) FUZZ_CHECK(std::isfinite(v), "the extent is not finite");
  return 0;
}
