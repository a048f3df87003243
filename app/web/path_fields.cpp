#include "web/path_fields.hpp"

#include "text/utf8.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::web {
namespace {

constexpr const char* BYTES_FIELD = "path_bytes";

}  // namespace

std::vector<std::pair<std::string, std::string>> path_fields(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> fields{{"path", path}};
  if (!text::is_valid_utf8(path)) fields.emplace_back(BYTES_FIELD, urlquote(path));
  return fields;
}

std::string path_query(const std::string& path) {
  std::string query;
  for (const auto& [name, value] : path_fields(path)) query += (query.empty() ? "" : "&") + name + "=" + urlquote(value);
  return query;
}

std::string carried_path(const FormData& form) {
  // urlquote leaves only ASCII and "%XX", so the field itself comes through the form unchanged.
  if (std::optional<std::string> bytes = form.first(BYTES_FIELD)) return percent_decode(*bytes, false);
  // A typed path may carry white space around it from a paste.
  return text::strip_whitespace(form.first("path").value_or(""));
}

}  // namespace tolvane::web
