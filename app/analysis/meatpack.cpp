#include "analysis/meatpack.hpp"

namespace tolvane::analysis {

namespace {

// Code 15 is no character: it announces a full byte. Code 11 is a space, or "E" in no-spaces mode.
constexpr char STANDARD_TABLE[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', ' ', '\n', 'G', 'X', 0};
constexpr char NO_SPACES_TABLE[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', 'E', '\n', 'G', 'X', 0};
constexpr unsigned FULL = 15;

// For every byte of packed text: its two characters (or one, after a line feed) and how many there
// are; 0 when a half announces a full byte, which the slow path handles.
struct PackedPairs {
  char chars[256][2];
  unsigned char count[256];
};

constexpr PackedPairs make_pairs(const char* table) {
  PackedPairs pairs{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned low = byte & 15u, high = byte >> 4;
    pairs.chars[byte][0] = table[low];
    pairs.chars[byte][1] = table[high];
    pairs.count[byte] = low == FULL || high == FULL ? 0 : table[low] == '\n' ? 1 : 2;
  }
  return pairs;
}
constexpr PackedPairs STANDARD_PAIRS = make_pairs(STANDARD_TABLE);
constexpr PackedPairs NO_SPACES_PAIRS = make_pairs(NO_SPACES_TABLE);

}  // namespace

void meatpack_decode_into(std::string& out, std::string_view data) {
  // No byte gives more than two characters, so the output is written through a pointer into room
  // made once, and cut to size at the end.
  const std::size_t base = out.size();
  out.resize(base + 2 * data.size());
  char* w = out.data() + base;
  bool packing = false;
  const char* table = STANDARD_TABLE;
  int signals = 0;      // 0xFF bytes pending (0 or 1; a second makes the next byte a command)
  bool command_next = false;
  int full_pending = 0;  // full characters still to come as bytes of their own
  char behind = 0;       // a character that follows the last pending full character
  bool has_behind = false;

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = p + data.size();
  while (p != end) {
    const unsigned char byte = *p++;
    // The common case first: packing on, nothing pending, two characters of the table.
    if (packing && !command_next && signals == 0 && full_pending == 0) {
      const PackedPairs& pairs = table == STANDARD_TABLE ? STANDARD_PAIRS : NO_SPACES_PAIRS;
      if (const unsigned count = pairs.count[byte]) {
        // Room for two is always there (at most two characters a byte); a lone line feed's
        // second character is overwritten by the next one.
        w[0] = pairs.chars[byte][0];
        w[1] = pairs.chars[byte][1];
        w += count;
        continue;
      }
    }
    if (command_next) {
      command_next = false;
      switch (byte) {
        case MP_ENABLE_PACKING: packing = true; break;
        case MP_DISABLE_PACKING: packing = false; break;
        case MP_RESET_ALL: packing = false; table = STANDARD_TABLE; break;
        case MP_ENABLE_NO_SPACES: table = NO_SPACES_TABLE; break;
        case MP_DISABLE_NO_SPACES: table = STANDARD_TABLE; break;
        default: break;  // the configuration query and unknown commands change nothing
      }
      continue;
    }
    if (byte == _MP_SIGNAL) {
      if (signals == 1) {
        signals = 0;
        command_next = true;
      } else {
        signals = 1;
      }
      continue;
    }
    if (signals == 1) {
      // The lone 0xFF was a packed byte with both halves 15: this byte and the next are full.
      signals = 0;
      *w++ = static_cast<char>(byte);
      full_pending = 1;
      has_behind = false;
      continue;
    }
    if (full_pending > 0) {
      *w++ = static_cast<char>(byte);
      if (--full_pending == 0 && has_behind) {
        *w++ = behind;
        has_behind = false;
      }
      continue;
    }
    if (!packing) {
      *w++ = static_cast<char>(byte);
      continue;
    }
    const unsigned low = byte & 15u;
    const unsigned high = byte >> 4;
    if (low == FULL && high == FULL) {
      full_pending = 2;
      has_behind = false;
    } else if (low == FULL) {
      full_pending = 1;
      behind = table[high];
      has_behind = true;
    } else {  // high == FULL
      *w++ = table[low];
      full_pending = 1;
      has_behind = false;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string meatpack_decode(std::string_view data) {
  std::string out;
  meatpack_decode_into(out, data);
  return out;
}

}  // namespace tolvane::analysis
