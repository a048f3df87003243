/*
 * Keeps GET and POST rows as patterns split into parts, and compares them part by part with the
 * request's path. Rows are tried in the order added, so a row with a literal part must be added
 * before a wildcard row that also matches its address.
 */
#include "web/route_table.hpp"

#include "web/handler.hpp"

namespace tolvane::web {

std::vector<std::string> split_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> parts;
  while (true) {
    std::size_t slash = path.find('/');
    // Runs at least once, so "/" gives one empty part; "/a//b" keeps the empty part in the middle.
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

RouteTable& RouteTable::before_get(Filter filter) {
  get_filters_.push_back(std::move(filter));
  return *this;
}

RouteTable& RouteTable::get(std::string pattern, Action action) {
  get_rows_.push_back({split_path(pattern), std::move(action)});
  return *this;
}

RouteTable& RouteTable::post(std::string pattern, Action action) {
  post_rows_.push_back({split_path(pattern), std::move(action)});
  return *this;
}

bool RouteTable::pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "**" && i + 1 == pattern.size()) return true;
    if (i >= parts.size()) return false;
    if (pattern[i] != "*" && pattern[i] != parts[i]) return false;
  }
  return pattern.size() == parts.size();
}

bool RouteTable::route(const std::vector<Row>& rows, Handler& handler) {
  for (const Row& row : rows) {
    if (pattern_matches(row.pattern, handler.path_parts())) {
      row.action(handler);
      return true;
    }
  }
  return false;
}

bool RouteTable::route_get(Handler& handler) const {
  // The first filter that returns true ends the request here: later filters and all rows are
  // skipped.
  for (const Filter& filter : get_filters_)
    if (filter(handler)) return true;
  return route(get_rows_, handler);
}
bool RouteTable::route_post(Handler& handler) const { return route(post_rows_, handler); }

}  // namespace tolvane::web
