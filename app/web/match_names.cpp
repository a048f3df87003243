#include "web/match_names.hpp"

#include <sstream>

namespace tolvane::web {
namespace {

// Lower case for ASCII and the two-byte Latin, Greek and Cyrillic capitals, which is where printer
// and filament names live; other characters compare as they are.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if ((c == 0xC3) && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      // À..Þ except × become à..þ
      out += static_cast<char>(c);
      out += static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
      ++i;
    } else if (c == 0xD0 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x90 && next <= 0x9F) {  // А..П -> а..п
        out += static_cast<char>(0xD0);
        out += static_cast<char>(next + 0x20);
      } else if (next >= 0xA0 && next <= 0xAF) {  // Р..Я -> р..я
        out += static_cast<char>(0xD1);
        out += static_cast<char>(next - 0x20);
      } else {
        out += static_cast<char>(c);
        out += static_cast<char>(next);
      }
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> match_names(const std::vector<std::string>& names, std::string_view query) {
  std::vector<std::string> words;
  std::istringstream in{folded(query)};
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> matches;
  for (const std::string& name : names) {
    std::string haystack = folded(name);
    bool all = true;
    for (const std::string& word : words) all = all && haystack.find(word) != std::string::npos;
    if (all) matches.push_back(name);
  }
  return matches;
}

}  // namespace tolvane::web
