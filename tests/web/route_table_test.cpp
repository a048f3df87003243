/*
 * Covers how a path is cut into parts and how a route pattern is compared with those parts.
 * Patterns and paths go through the same split_path, so a trailing slash makes no difference to a
 * match.
 */
#include "web/route_table.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

TEST(RouteTable, PathsSplitLikeRequestPaths) {
  EXPECT_EQ(split_path("/"), std::vector<std::string>{""});
  EXPECT_EQ(split_path("/project/quality/"), (std::vector<std::string>{"project", "quality"}));
  EXPECT_EQ(split_path("/static/a%2Fb"), (std::vector<std::string>{"static", "a%2Fb"}));  // not decoded
  EXPECT_EQ(split_path("/a//b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(RouteTable, PatternsMatchPartByPart) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // "*" takes exactly one part, so "/project/setting" alone fails, while "**" takes the rest, even
  // when nothing is left, as "/project" shows.
  const Case cases[] = {
      {"/", "/", true},
      {"/", "/files", false},
      {"/files", "/files/", true},
      {"/files", "/files/x", false},
      {"/project/setting/*", "/project/setting/layer_height", true},
      {"/project/setting/*", "/project/setting", false},
      {"/project/**", "/project", true},
      {"/project/**", "/project/object/3", true},
      {"/project/**", "/projects", false},
      {"/**", "/anything/at/all", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RouteTable::pattern_matches(split_path(c.pattern), split_path(c.path)), c.matches)
        << c.pattern << " vs " << c.path;
}

}  // namespace
}  // namespace tolvane::web
