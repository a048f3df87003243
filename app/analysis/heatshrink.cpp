#include "analysis/heatshrink.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "project_error.hpp"

namespace tolvane::analysis {

namespace {

// Keeps up to 64 bits of the input in an accumulator, the next bit in its top position, so a
// literal or a back-reference costs a shift or two. Away from the end of the input it refills
// eight bytes at a time; near the end, a byte at a time.
class BitReader {
 public:
  explicit BitReader(std::string_view data)
      : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(p_ + data.size()) {}

  // Bits left in the whole input.
  std::uint64_t remaining() const { return static_cast<std::uint64_t>(count_) + static_cast<std::uint64_t>(end_ - p_) * 8; }

  // At least 56 bits in the accumulator, or every bit left.
  void refill() {
    if (end_ - p_ >= 8) {
      std::uint64_t next;
      std::memcpy(&next, p_, 8);
      if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
      acc_ |= next >> count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && p_ != end_) {
      acc_ |= static_cast<std::uint64_t>(*p_++) << (56 - count_);
      count_ += 8;
    }
  }

  // The next `n` bits (1 to 32) as a number; the caller has refilled enough.
  std::uint32_t take(int n) {
    std::uint32_t value = static_cast<std::uint32_t>(acc_ >> (64 - n));
    acc_ <<= n;
    count_ -= n;
    return value;
  }

  int buffered() const { return count_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

[[noreturn]] void too_large(std::size_t max_output) {
  throw ProjectError("The sliced file is damaged: a compressed block unpacks to more than " +
                     std::to_string(max_output / (1 << 20)) + " MB.");
}

}  // namespace

void heatshrink_decode_into(std::string& out, std::string_view data, int window_bits, int lookahead_bits,
                            std::size_t max_output) {
  if (window_bits < 1 || window_bits > 16 || lookahead_bits < 1 || lookahead_bits > 16)
    throw ProjectError("The sliced file uses a compression this program does not read.");
  const std::size_t base = out.size();
  const int backref_bits = window_bits + lookahead_bits;
  // G-code shrinks to a third or so; starting from four times the input usually avoids any
  // reallocation, and the output still grows (up to max_output) when a block packs tighter.
  std::size_t bound = data.size() * 4;
  if (bound < (std::size_t{1} << 16)) bound = std::size_t{1} << 16;
  if (bound > max_output) bound = max_output;
  out.resize(base + bound);
  char* dst = out.data() + base;
  std::size_t produced = 0;
  std::size_t capacity = bound;
  BitReader bits(data);
  auto ensure = [&](std::size_t extra) {
    if (produced + extra <= capacity) return;
    if (produced + extra > max_output) too_large(max_output);
    std::size_t grown = capacity * 2;
    if (grown < produced + extra) grown = produced + extra;
    if (grown > max_output) grown = max_output;
    out.resize(base + grown);
    dst = out.data() + base;
    capacity = grown;
  };
  for (;;) {
    // One literal or back-reference needs at most 1 + 16 + 16 bits.
    if (bits.buffered() < 1 + backref_bits) bits.refill();
    if (bits.buffered() < 1) break;
    if (bits.take(1)) {
      if (bits.buffered() < 8) break;
      ensure(1);
      dst[produced++] = static_cast<char>(bits.take(8));
      continue;
    }
    if (bits.buffered() < backref_bits) break;
    std::size_t offset = std::size_t{bits.take(window_bits)} + 1;
    std::size_t count = std::size_t{bits.take(lookahead_bits)} + 1;
    ensure(count);
    std::size_t i = 0;
    // The part that reaches before the start of the output reads as zero bytes.
    for (; i < count && produced < offset; ++i, ++produced) dst[produced] = 0;
    if (i == count) continue;
    const std::size_t left = count - i;
    char* to = dst + produced;
    const char* from = to - offset;
    if (offset >= 16 && left <= 16 && capacity - produced >= 16) {
      // A fixed-size copy compiles to two moves; the bytes past `left` are overwritten later or cut.
      // A lookahead of 4 bits, as binary G-code uses, never copies more.
      std::memcpy(to, from, 16);
    } else if (offset >= left) {
      std::memcpy(to, from, left);
    } else {
      for (std::size_t k = 0; k < left; ++k) to[k] = from[k];
    }
    produced += left;
  }
  out.resize(base + produced);
}

std::string heatshrink_decode(std::string_view data, int window_bits, int lookahead_bits, std::size_t max_output) {
  std::string out;
  heatshrink_decode_into(out, data, window_bits, lookahead_bits, max_output);
  return out;
}

}  // namespace tolvane::analysis
