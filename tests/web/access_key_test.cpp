/*
 * Checks how an access key is made, compared, carried in a cookie or an address, and taken out of
 * an address again. The tests call these functions directly, without a running server.
 */
#include "web/access_key.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

TEST(AccessKey, IsFreshAndLongEnough) {
  AccessKey one = AccessKey::generate(), two = AccessKey::generate();
  EXPECT_EQ(one.value().size(), 48u);  // 192 bits in hex
  EXPECT_NE(one.value(), two.value());
  EXPECT_TRUE(one.matches(one.value()));
  EXPECT_FALSE(one.matches(two.value()));
  EXPECT_FALSE(one.matches(""));
  EXPECT_FALSE(AccessKey("").matches(""));  // an empty key never opens anything
}

TEST(AccessKey, CookieIsScopedToThePortAndHiddenFromScripts) {
  AccessKey key("abc");
  EXPECT_EQ(key.set_cookie_header(8463), "tolvane_access_8463=abc; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(key.first_address(8463), "http://127.0.0.1:8463/?access_key=abc");
  EXPECT_EQ(cookie_value("a=1; tolvane_access_8463=abc;b=2", "tolvane_access_8463"), "abc");
  // The port is part of the cookie's name, so a key kept for port 8462 is not taken for the one on
  // 8463.
  EXPECT_EQ(cookie_value("tolvane_access_8462=abc", "tolvane_access_8463"), std::nullopt);
  EXPECT_EQ(cookie_value("", "tolvane_access_8463"), std::nullopt);
}

TEST(AccessKey, KeyIsFoundRemovedAndRedactedInTargets) {
  // The parameter name is matched whole and after percent-decoding: access_keys is left alone,
  // while access%5Fkey counts and is redacted under its plain name. A name without a value gives
  // an empty key, not nullopt.
  struct Case {
    const char* target;
    std::optional<std::string> key;
    const char* without;
    const char* redacted;
  };
  const Case cases[] = {
      {"/?access_key=k1", "k1", "/", "/?access_key=(hidden)"},
      {"/files?x=1&access_key=k1&y=2", "k1", "/files?x=1&y=2", "/files?x=1&access_key=(hidden)&y=2"},
      {"/files?access_keys=no", std::nullopt, "/files?access_keys=no", "/files?access_keys=no"},
      {"/files", std::nullopt, "/files", "/files"},
      {"/?access_key", "", "/", "/?access_key=(hidden)"},
      {"/?access%5Fkey=k1", "k1", "/", "/?access_key=(hidden)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(access_key_in(c.target), c.key) << c.target;
    EXPECT_EQ(without_access_key(c.target), c.without) << c.target;
    EXPECT_EQ(redacted_target(c.target), c.redacted) << c.target;
  }
}

}  // namespace
}  // namespace tolvane::web
