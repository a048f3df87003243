// The next end of a tag, for scanners that meet many tags in one text. A scanner that looks for
// the '>' or the closing tag of every opening it meets reads the rest of the text again for each
// opening that is never closed: 320,000 unclosed tags in a few KB of zipped text took minutes.
// This remembers where the last search ended, so that over queries from growing positions each
// byte of the text is searched once.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::text {

class ForwardFind {
 public:
  ForwardFind(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The first `needle` at or after `from`, or npos; as text.find(needle, from). The `from` of
  // successive calls must not decrease.
  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      // One character, as most needles here are, is a memchr.
      found_ = needle_.size() == 1 ? text_.find(needle_.front(), from) : text_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t found_ = 0;
  bool searched_ = false;
};

}  // namespace tolvane::text
