/*
 * Exercises the checks that tell this server's own requests from foreign ones, by host name and by
 * the headers a post carries, and the quoting that turns a header value into one log line. The two
 * checks run as tables of cases against a single port. Rows have no names, so each failure message
 * prints the header values of its row instead.
 */
#include "web/request_guard.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

constexpr int PORT = 8462;

TEST(HostCheck, OnlyTheLocalNamesWithThisPortPass) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  const Case cases[] = {
      {"127.0.0.1:8462", true},
      {"LocalHost:8462", true},  // any letter case
      {"  localhost:8462 ", true},
      {"127.0.0.1", false},       // no port counts as 80
      {"127.0.0.1:80", false},
      {"127.0.0.1:84620", false},
      {"127.0.0.1:846", false},
      {"evil.example:8462", false},
      {"127.0.0.1.evil.example:8462", false},
      {"[::1]:8462", false},
      {"", false},
      {std::nullopt, false},
  };
  // An absent host prints as (absent), so a failure in the nullopt row can be told from one in the
  // empty string row.
  for (const Case& c : cases) EXPECT_EQ(host_is_this_server(c.host, PORT), c.passes) << c.host.value_or("(absent)");
}

// The rows fix the precedence: "same-site" fails despite a good Origin, and a foreign Origin fails
// despite a good Referer. A later header counts only when the earlier ones are absent.
TEST(OwnPageCheck, FollowsFetchMetadataThenOriginThenReferer) {
  using O = std::optional<std::string>;
  struct Case {
    O site, origin, referer;
    bool passes;
  };
  const O none;
  const Case cases[] = {
      {"same-origin", "http://127.0.0.1:8462", none, true},
      {none, "http://localhost:8462/", none, true},   // a trailing "/" is removed
      {none, "HTTP://LOCALHOST:8462", none, true},
      {"none", none, none, true},                      // typed into the address bar
      {none, none, none, true},                        // none of the three headers
      {"same-site", "http://127.0.0.1:8462", none, false},
      {"cross-site", "http://127.0.0.1:8462", none, false},
      {none, "null", none, false},
      {none, "", none, false},                          // present but empty
      {none, "http://evil.example", "http://127.0.0.1:8462/x", false},
      {none, "http://127.0.0.1:8463", none, false},
      {none, none, "http://127.0.0.1:8462/project/quality?x=1", true},
      {none, none, "http://127.0.0.1:8462", true},
      {none, none, "http://127.0.0.1:84621/", false},  // longer port with the same first digits
      {none, none, "http://evil.example/", false},
      {none, none, "", true},                          // an empty Referer is no Referer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post_is_from_own_page(c.site, c.origin, c.referer, PORT), c.passes)
        << c.site.value_or("-") << " | " << c.origin.value_or("-") << " | " << c.referer.value_or("-");
  }
}

TEST(QuotedForLog, QuotesLikeAReprAndEscapesControlCharacters) {
  EXPECT_EQ(quoted_for_log(std::nullopt), "None");
  EXPECT_EQ(quoted_for_log(std::string("127.0.0.1:8462")), "'127.0.0.1:8462'");
  EXPECT_EQ(quoted_for_log(std::string("it's")), "\"it's\"");
  EXPECT_EQ(quoted_for_log(std::string("a'b\"c")), "'a\\'b\"c'");
  // CR and LF must come out as visible escapes, or the text after them would start a log line of
  // its own.
  EXPECT_EQ(quoted_for_log(std::string("x\r\n2026-01-01 00:00:00  forged")), "'x\\r\\n2026-01-01 00:00:00  forged'");
  EXPECT_EQ(quoted_for_log(std::string("\x1b[31m\\")), "'\\x1b[31m\\\\'");
}

}  // namespace
}  // namespace tolvane::web
