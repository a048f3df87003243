// The table of addresses the server answers, tried in order; the first matching row wins.
//
// Later features add rows rather than growing conditionals in the handler. A pattern is a path
// of "/"-separated parts: a literal part matches itself, "*" matches any one part, and a final
// "**" matches any number of further parts (none included). "/" is the root.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::web {

class Handler;

class RouteTable {
 public:
  using Action = std::function<void(Handler&)>;
  // Runs before the GET rows; returns true when it has answered the request itself.
  using Filter = std::function<bool(Handler&)>;

  // Filters run in the order added, before any GET row, for every GET but static files.
  RouteTable& before_get(Filter filter);
  RouteTable& get(std::string pattern, Action action);
  RouteTable& post(std::string pattern, Action action);

  // Runs the filters, then the first GET (or POST) row whose pattern matches the request's path
  // parts; false when none matches and nothing was run.
  bool route_get(Handler& handler) const;
  bool route_post(Handler& handler) const;

  static bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& parts);

 private:
  struct Row {
    std::vector<std::string> pattern;
    Action action;
  };
  static bool route(const std::vector<Row>& rows, Handler& handler);

  std::vector<Filter> get_filters_;
  std::vector<Row> get_rows_;
  std::vector<Row> post_rows_;
};

// "/a/b/" split like a request path: leading and trailing "/" removed, then split at "/"; the
// root gives one empty part.
std::vector<std::string> split_path(std::string_view path);

}  // namespace tolvane::web
