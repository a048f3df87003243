// A streaming, namespace-aware well-formedness check for XML of any size: the text is fed in
// pieces and no tree is built, so memory stays flat for a 1.7 GB mesh entry. Elements nested
// deeper than MAX_XML_DEPTH count as broken: real project texts nest a handful of levels, and
// whatever reads such a text after the check need not be ready for more.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::project {

inline constexpr int MAX_XML_DEPTH = 256;

class XmlCheck {
 public:
  XmlCheck();
  ~XmlCheck();
  XmlCheck(const XmlCheck&) = delete;
  XmlCheck& operator=(const XmlCheck&) = delete;

  // Feeds the next piece; false once the text is known to be broken (later pieces are ignored).
  bool feed(std::string_view piece);
  // Ends the text. Nothing when it was well-formed, else the parser's reason naming the line and
  // column, for example "unbound prefix: line 3, column 2".
  std::optional<std::string> finish();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  int depth_ = 0;
  std::optional<std::string> error_;
};

// The check over one whole text.
std::optional<std::string> xml_problem(std::string_view text);

}  // namespace tolvane::project
