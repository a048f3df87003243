/*
 * Feeds text to an expat parser piece by piece, keeping only the nesting depth and the reason for
 * a failure. The element handlers reach the XmlCheck through expat's user data, and once error_ is
 * set, feed and finish hand the parser nothing more. Call feed as often as needed, then finish
 * once, as expat takes nothing after the final call.
 */
#include "project/xml_check.hpp"

#include <expat.h>

#include <climits>

namespace tolvane::project {

struct XmlCheck::Parser {
  // Namespace processing makes an unbound prefix an error, as the slicers' own readers treat it.
  XML_Parser handle = XML_ParserCreateNS(nullptr, ' ');
  ~Parser() { XML_ParserFree(handle); }
};

XmlCheck::XmlCheck() : parser_(std::make_unique<Parser>()) {
  // With error_ set here, feed and finish never pass the null handle to expat.
  if (!parser_->handle) {
    error_ = "the XML reader could not start";
    return;
  }
  XML_SetUserData(parser_->handle, this);
  XML_SetElementHandler(
      parser_->handle,
      [](void* data, const XML_Char*, const XML_Char**) {
        auto* check = static_cast<XmlCheck*>(data);
        // The 257th open level is the first to fail. error_ is set before the stop so that feed
        // finds it and keeps it.
        if (++check->depth_ <= MAX_XML_DEPTH) return;
        check->error_ = "elements are nested more than " + std::to_string(MAX_XML_DEPTH) +
                        " levels deep, deeper than any real file: line " +
                        std::to_string(XML_GetCurrentLineNumber(check->parser_->handle));
        XML_StopParser(check->parser_->handle, XML_FALSE);
      },
      [](void* data, const XML_Char*) { --static_cast<XmlCheck*>(data)->depth_; });
}

// Defined here because unique_ptr needs the complete Parser to destroy it.
XmlCheck::~XmlCheck() = default;

namespace {

std::string reason(XML_Parser parser) {
  return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + ": line " +
         std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser));
}

}  // namespace

bool XmlCheck::feed(std::string_view piece) {
  if (error_) return false;
  // Expat takes int lengths; feed very large pieces in parts.
  while (!piece.empty()) {
    // Half of INT_MAX is about 1.07 GB, so a piece of 1.7 GB goes in two parts.
    std::size_t length = std::min<std::size_t>(piece.size(), INT_MAX / 2);
    if (XML_Parse(parser_->handle, piece.data(), static_cast<int>(length), XML_FALSE) == XML_STATUS_ERROR) {
      if (!error_) error_ = reason(parser_->handle);  // a stop for nesting keeps its own reason
      return false;
    }
    piece.remove_prefix(length);
  }
  return true;
}

std::optional<std::string> XmlCheck::finish() {
  // The empty final call brings out what only the end can show, such as an element left open.
  if (!error_ && XML_Parse(parser_->handle, "", 0, XML_TRUE) == XML_STATUS_ERROR && !error_)
    error_ = reason(parser_->handle);
  return error_;
}

std::optional<std::string> xml_problem(std::string_view text) {
  XmlCheck check;
  // The result can be ignored because finish returns the stored reason.
  check.feed(text);
  return check.finish();
}

}  // namespace tolvane::project
