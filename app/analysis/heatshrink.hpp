// Heatshrink decoding, the LZSS variant that binary G-code blocks use (11- or 12-bit window,
// 4-bit lookahead); any window and lookahead of 1 to 16 bits decode alike.
//
// The stream is read most significant bit first: a 1 bit is followed by one literal byte, a 0 bit
// by a back-reference of `window_bits` bits (offset minus one) and `lookahead_bits` bits (count
// minus one). A copy may overlap the bytes it produces; positions before the start of the output
// read as zero bytes, the way the encoder's window starts out. A stream that ends inside a literal
// or a back-reference (the zero padding of its last byte) ends the output there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::analysis {

// The decoded bytes of `data`. Throws ProjectError when the output would pass `max_output` bytes
// (a damaged or crafted stream) or when the bit widths are outside 1 to 16.
std::string heatshrink_decode(std::string_view data, int window_bits, int lookahead_bits,
                              std::size_t max_output = std::string::npos);

// The same, appending to `out` (whose earlier bytes are not part of the window), so a caller can
// reuse one buffer for many blocks.
void heatshrink_decode_into(std::string& out, std::string_view data, int window_bits, int lookahead_bits,
                            std::size_t max_output = std::string::npos);

}  // namespace tolvane::analysis
