/*
 * Wraps OpenSSL's block coder: encoding sizes the output beforehand, while decoding checks the
 * text strictly first and trims the padding bytes afterwards.
 */
#include "platform/base64.hpp"

#include <openssl/evp.h>

namespace tolvane::platform {

std::string base64_encode(std::string_view bytes) {
  // Four characters for every started group of three bytes: 4 bytes make 8 characters. The coder's
  // closing NUL falls on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" may stand only in the last two places, and in the first of them only when another
    // follows.
    bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!letter && !padding) return std::nullopt;
  }
  std::string bytes(3 * text.size() / 4, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes; take them off again.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // "TQ==" decodes to 3 bytes, of which 2 are padding, leaving the single byte "M".
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace tolvane::platform
