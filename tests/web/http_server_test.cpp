// The real server over loopback: the guard, the error pages, static files, redirects and the lock.
#include "web/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

#include "project_error.hpp"
#include "support/test_server.hpp"
#include "version.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::send_raw;
using testing::TempAppData;
using testing::TestServer;

// Reads the log afresh at each call, so a count covers what was logged since the fixture was built
// or since the test last emptied the file.
std::vector<std::string> log_lines(const TempAppData& app_data) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(app_data.log_file()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lets a POST route hold the state lock until a GET releases it.
struct Gate {
  // Guards both flags. The condition variable's waits use it too, so a change cannot slip in
  // between a waiter's check and its sleep.
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the waiting handler once it is running. A test waits for it before sending the second
  // request, so the two are sure to overlap. In /slow it means only that the step was reached,
  // since the state lock is not held there.
  bool post_holds_lock = false;
  // Stays true once set, so a test that uses the gate twice has to clear it between rounds.
  bool released = false;
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server_(routes()) {}

  std::shared_ptr<RouteTable> routes() {
    auto table = std::make_shared<RouteTable>();
    table->get("/", [](Handler& h) { h.send_html(page("Home", "<h1>Home</h1>", {.msg = h.msg()})); });
    // Shows the decoded value of q, escaped, which lets a test see what the server made of the raw
    // query. Without q the paragraph is empty.
    table->get("/echo", [](Handler& h) {
      h.send_html(page("Echo", "<h1>Echo</h1><p id=\"q\">" + esc(h.query().first("q").value_or("")) + "</p>"));
    });
    // The exception type picks the answer: a ProjectError becomes a sentence for the user, while
    // the standard exceptions thrown by the /unexpected routes lead to the bug page with status
    // 500.
    table->get("/problem", [](Handler&) { throw ProjectError("The file <x> could not be read."); });
    table->get("/unexpected", [](Handler&) { throw std::logic_error("boom on purpose"); });
    table->get("/static/a/b", [](Handler& h) { h.send_html(page("Deep", "<h1>three parts</h1>")); });
    table->get("/json", [](Handler& h) { h.send_json({{"name", "caf\xC3\xA9"}, {"n", 2}}); });
    // The length has to be given because the data starts with a zero byte; read as a C string it
    // would be empty.
    table->get("/bytes", [](Handler& h) { h.send_bytes(std::string("\0\1\2", 3), "application/octet-stream"); });
    table->get("/release", [this](Handler& h) {
      {
        // The inner block ends before the notification, so the woken handler can take the mutex at
        // once instead of waking only to wait for it.
        std::lock_guard guard(gate_.mutex);
        gate_.released = true;
      }
      gate_.changed.notify_all();
      h.send_html(page("Released", "<h1>Released</h1>"));
    });
    // Waiting gives up the gate's mutex but not the state lock, so /release can set the flag while
    // this post still blocks other users of that lock. If the GET had to wait too, the wait would
    // run out after 30 seconds and the message would be "never released": the test fails instead
    // of hanging.
    table->post("/hold", [this](Handler& h) {
      std::unique_lock guard(gate_.mutex);
      gate_.post_holds_lock = true;
      gate_.changed.notify_all();
      bool released = gate_.changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate_.released; });
      h.redirect("/", released ? "released" : "never released");
    });
    // Waits for the gate in a step without the state lock; the gate opens on another post.
    table->post("/slow", [this](Handler& h) {
      // Lives outside the step because the redirect that reports it is made after the step has
      // returned.
      bool released = false;
      h.without_state_lock([&] {
        std::unique_lock guard(gate_.mutex);
        gate_.post_holds_lock = true;
        gate_.changed.notify_all();
        released = gate_.changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate_.released; });
        // Thrown after the wait, so the failing round overlaps with another post just as the
        // successful one does. The exception leaves the step and skips the redirect below; the
        // user gets the "Problem:" message instead.
        if (h.field("then") == "fail") throw ProjectError("The step failed.");
      });
      h.redirect("/", released ? "released" : "never released");
    });
    table->post("/open-gate", [this](Handler& h) {
      {
        std::lock_guard guard(gate_.mutex);
        gate_.released = true;
      }
      gate_.changed.notify_all();
      h.redirect("/", "opened");
    });
    table->post("/say", [](Handler& h) { h.redirect("/", "Got " + h.field("text")); });
    // The field goes into both the address and the message, which shows the two ways of encoding
    // it side by side. Only the message has a default: without text, q is empty and the message
    // says "(nothing)".
    table->post("/echo", [&](Handler& h) {
      h.redirect("/echo?q=" + urlquote(h.field("text")), "Got " + h.field("text", "(nothing)"));
    });
    // The default differs from "/", so a test can tell this fallback from the server's own
    // redirects to the home page.
    table->post("/back", [](Handler& h) { h.redirect(location_or(h.field("return_to"), "/home-default")); });
    table->post("/problem", [](Handler&) { throw ProjectError("That did not work. Try again."); });
    table->post("/unexpected", [](Handler&) { throw std::runtime_error("post boom"); });
    return table;
  }

  std::string host() const { return server_.host_header(); }
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Each header line passed in has to end with its own line break. Host is left to the caller so
  // that a test can send a wrong one; the length is worked out from the body.
  std::string post_with(const std::string& headers, const std::string& body = "text=x") {
    return "POST /echo HTTP/1.1\r\n" + headers + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The order of these members matters. The server's initializer calls routes(), whose handlers
  // use gate_, so the gate has to exist first. Destruction runs the other way: the server goes
  // before the gate and the application data.
  TempAppData app_data_;
  Gate gate_;
  TestServer server_;
};

TEST_F(ServerTest, StaticFileIsServedWithLengthCloseAndServerName) {
  auto response = send_raw(server_.port(), "GET /static/style.css HTTP/1.1\r\n" + host() + "\r\n");  // no cookie needed
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_EQ(response.header("content-type"), "text/css");
  EXPECT_THAT(response.header("server").value_or(""), ::testing::StartsWith("Tolvane"));
  EXPECT_EQ(response.header("cache-control"), std::nullopt);
  EXPECT_EQ(response.body, "body { color: black; }\n");
  // Browsers ask for compression and ranges; the answer is the whole file as it is.
  auto asked = server_.get("/static/app.js", "Accept-Encoding: gzip, br\r\nRange: bytes=0-3\r\n");
  // A server that honoured the range would answer 206 with the four bytes "// p", since both ends
  // of 0-3 are included.
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(asked.header("content-type"), "text/javascript");
  EXPECT_EQ(asked.header("content-encoding"), std::nullopt);
  EXPECT_EQ(asked.body, "// page script\n");
}

// No other page on this computer may frame Tolvane's pages or run its own script in them: every
// kind of answer says so, refusals included.
TEST_F(ServerTest, EveryAnswerForbidsFramingAndForeignScripts) {
  struct Case {
    const char* name;
    testing::RawResponse answer;
  };
  const Case cases[] = {
      {"a page", server_.get("/")},
      {"a static file", server_.get("/static/style.css")},
      {"a redirect", server_.post("/say", "text=hi")},
      {"a refusal without the cookie", send_raw(server_.port(), "GET / HTTP/1.1\r\n" + host() + "\r\n")},
      {"a request the library refuses", send_raw(server_.port(), "NONSENSE\r\n\r\n")},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as the expectations inside the loop would otherwise
    // look the same for all five answers.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer.header("x-frame-options"), "DENY");
    EXPECT_THAT(c.answer.header("content-security-policy").value_or(""), HasSubstr("frame-ancestors 'none'"));
    // The semicolon belongs to the check: it shows that 'self' is the last source in the directive
    // and no other was added after it.
    EXPECT_THAT(c.answer.header("content-security-policy").value_or(""), HasSubstr("script-src 'self';"));
    EXPECT_EQ(c.answer.header("x-content-type-options"), "nosniff");
  }
}

TEST_F(ServerTest, StaticRequestsOutsideTheFolderOrForMissingFilesGoHome) {
  testing::write_file(server_.static_dir().parent_path() / "secret.txt", "secret");
  // The link's name looks like an ordinary style sheet inside the folder, but it leads to a file
  // outside. A check on the name alone would serve it, so the server has to look at where the path
  // really ends up.
  std::filesystem::create_symlink(server_.static_dir().parent_path() / "secret.txt", server_.static_dir() / "link.css");
  // A folder with a file's extension: existing under that name is not enough, it has to be a file.
  std::filesystem::create_directory(server_.static_dir() / "folder.css");
  // In the encoded target, %2e%2e%2f decodes to "../", so the rule has to hold for the decoded
  // path and not just for the text of the address.
  for (const char* target : {"/static/../x", "/static/missing.js", "/static/link.css", "/static/folder.css",
                             "/static/%2e%2e%2fsecret.txt", "/static/"}) {
    auto response = server_.get(target);
    EXPECT_EQ(response.status, 303) << target;
    EXPECT_EQ(response.header("location"), "/") << target;
    EXPECT_THAT(response.body, Not(HasSubstr("secret"))) << target;
  }
  // Three parts is no static request: it goes on to the routes.
  EXPECT_THAT(server_.get("/static/a/b").body, HasSubstr("three parts"));
}

TEST_F(ServerTest, WrongHostIsRefusedWithOneLogLine) {
  // The port and the cookie are right, so the foreign name in Host has to be the reason for the
  // refusal.
  auto response = send_raw(server_.port(), "GET /?x=1 HTTP/1.1\r\nHost: evil.example:" +
                                               std::to_string(server_.port()) + "\r\n" + server_.cookie_header() + "\r\n");
  EXPECT_EQ(response.status, 403);
  EXPECT_THAT(response.body, HasSubstr("<title>Request refused - Tolvane</title>"));
  EXPECT_THAT(response.body, HasSubstr("<h1>Request refused</h1>"));
  EXPECT_THAT(response.body, HasSubstr("Tolvane only accepts requests from its own window."));
  auto lines = log_lines(app_data_);
  // An assertion, not an expectation, because the next statement reads the first element and an
  // empty list would have none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("  Refused a request that did not come from Tolvane's own window (the Host header "
                                  "names another server; Host: 'evil.example:" +
                                  std::to_string(server_.port()) + "', Origin: None, path: /?x=1)"));
}

TEST_F(ServerTest, HostCheckAppliesToPostsToo) {
  // The address is the server's own but the port is absent, and that is enough for a refusal.
  auto response = send_raw(server_.port(), post_with("Host: 127.0.0.1\r\n" + server_.cookie_header()));
  EXPECT_EQ(response.status, 403);
  // The right name in any letter case passes.
  auto passing = send_raw(server_.port(), post_with("Host: LOCALHOST:" + std::to_string(server_.port()) + "\r\n" +
                                                    server_.cookie_header()));
  EXPECT_EQ(passing.status, 303);
}

TEST_F(ServerTest, PostsFromOtherSitesAreRefusedAndNothingIsDone) {
  // Accepted by itself, as the first passing case below shows, so each refusal comes from the
  // header added to it.
  const std::string own = host() + server_.cookie_header();
  // The third entry has the right Origin and still fails because Sec-Fetch-Site says cross-site:
  // one good header does not outweigh a bad one. The Referer entry puts a 1 after the port, so
  // 8080 would become 80801; comparing only the beginning of the address would let it through.
  const std::string refused[] = {
      own + "Origin: null\r\n",
      own + "Origin: http://evil.example\r\n",
      own + "Sec-Fetch-Site: cross-site\r\nOrigin: " + own_origin() + "\r\n",
      own + "Sec-Fetch-Site: same-site\r\n",
      own + "Referer: http://127.0.0.1:" + std::to_string(server_.port()) + "1/page\r\n",
      own + "Origin:\r\n",     // present but empty: a browser never sends that
      own + "Origin:   \r\n",
  };
  for (const std::string& headers : refused) {
    auto response = send_raw(server_.port(), post_with(headers));
    EXPECT_EQ(response.status, 403) << headers;
    EXPECT_THAT(response.body, HasSubstr("Request refused"));
  }
  auto lines = log_lines(app_data_);
  // Exactly one log line for each refused post. The count is taken before the passing cases run.
  ASSERT_EQ(lines.size(), std::size(refused));
  EXPECT_THAT(lines[0], HasSubstr("(the post came from another website; Host: '127.0.0.1:" +
                                  std::to_string(server_.port()) + "', Origin: 'null', path: /echo)"));

  const std::string passing[] = {
      own,                                             // no Sec-Fetch-Site, Origin or Referer
      own + "Origin: " + own_origin() + "/\r\n",       // trailing "/" removed
      own + "Sec-Fetch-Site: same-origin\r\nOrigin: " + own_origin() + "\r\n",
      own + "Referer: " + own_origin() + "/files\r\n",
  };
  for (const std::string& headers : passing) EXPECT_EQ(send_raw(server_.port(), post_with(headers)).status, 303) << headers;
}

TEST_F(ServerTest, WithoutTheAccessCookieEverythingButStaticIsRefused) {
  auto page_response = send_raw(server_.port(), "GET /echo?q=1 HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(page_response.status, 403);
  // The cookie's name depends on the port. The name is right here and only the value is wrong, so
  // its presence alone does not open the page.
  auto wrong_cookie = send_raw(server_.port(), "GET / HTTP/1.1\r\n" + host() + "Cookie: " +
                                                   AccessKey::cookie_name(server_.port()) + "=guess\r\n\r\n");
  EXPECT_EQ(wrong_cookie.status, 403);
  // An Origin that names this server does not make up for the absent cookie.
  auto post = send_raw(server_.port(), post_with(host() + "Origin: " + own_origin() + "\r\n"));
  EXPECT_EQ(post.status, 403);
  auto lines = log_lines(app_data_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("(the request did not carry Tolvane's access key; "));
}

TEST_F(ServerTest, TheKeyInTheFirstAddressIsTradedForACookieAndNeverLogged) {
  const std::string& key = server_.access_key();
  // The key is cut out of the address and the rest is kept: /echo?q=1&access_key=K leads to
  // /echo?q=1. The key therefore does not stay in the address the browser ends up on.
  auto traded = send_raw(server_.port(), "GET /echo?q=1&access_key=" + key + " HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(traded.status, 303);
  EXPECT_EQ(traded.header("location"), "/echo?q=1");
  // HttpOnly keeps page scripts from reading the key, and SameSite=Strict keeps the browser from
  // sending it with requests that other sites start. The whole header is compared, so a lost or
  // added attribute fails the test.
  EXPECT_EQ(traded.header("set-cookie"),
            AccessKey::cookie_name(server_.port()) + "=" + key + "; Path=/; HttpOnly; SameSite=Strict");

  // The page to return to must be a path on this server without control characters, else home.
  for (const std::string& target : {"//evil.example/?access_key=" + key, "/\\evil.example/?access_key=" + key,
                                    "/a?x=\x01&access_key=" + key, "/a?x=\x7f&access_key=" + key}) {
    auto sent_home = send_raw(server_.port(), "GET " + target + " HTTP/1.1\r\n" + host() + "\r\n");
    EXPECT_EQ(sent_home.status, 303) << target;
    EXPECT_EQ(sent_home.header("location"), "/") << target;
  }

  // Arriving from a page elsewhere (the program window's first page is a file), the cookie is set
  // by a page that moves on by itself: a redirect would arrive without the Strict cookie.
  auto from_file = send_raw(server_.port(), "GET /echo?q=%22&access_key=" + key + " HTTP/1.1\r\n" + host() +
                                                "Sec-Fetch-Site: cross-site\r\n\r\n");
  EXPECT_EQ(from_file.status, 200);
  EXPECT_EQ(from_file.header("set-cookie"), traded.header("set-cookie"));
  EXPECT_THAT(from_file.body, HasSubstr("<meta http-equiv=\"refresh\" content=\"0; url=/echo?q=%22\">"));
  EXPECT_THAT(from_file.body, Not(HasSubstr(key)));
  // Coming from elsewhere changes only how a right key is answered; a wrong one gets the plain
  // refusal, not the page that moves on.
  auto wrong_from_file = send_raw(server_.port(), "GET /?access_key=0000 HTTP/1.1\r\n" + host() +
                                                      "Sec-Fetch-Site: cross-site\r\n\r\n");
  EXPECT_EQ(wrong_from_file.status, 403);

  auto wrong = send_raw(server_.port(), "GET /?access_key=0000 HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.header("set-cookie"), std::nullopt);
  // The right key on a refused request: the log shows the request without the key.
  send_raw(server_.port(), "GET /?access_key=" + key + " HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  // Read after the last request, so the absence of the key is checked for everything this test
  // sent.
  std::string log = read_file(app_data_.log_file());
  EXPECT_THAT(log, Not(HasSubstr(key)));
  EXPECT_THAT(log, HasSubstr("path: /?access_key=(hidden))"));
}

TEST_F(ServerTest, OtherMethodsAreNotImplemented) {
  // HEAD is in the list because HTTP libraries often answer it through the GET route. Host and
  // cookie are right, which leaves the method as the reason for 501.
  for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    auto response = send_raw(server_.port(), std::string(method) + " / HTTP/1.1\r\n" + host() + server_.cookie_header() +
                                                 "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(response.status, 501) << method;
  }
}

TEST_F(ServerTest, PostRedirectAnnounceCarriesTheMessage) {
  // The body decodes to "café & <b>bold</b>": a plus is a space, %26 the ampersand, and %3C and
  // %3E the angle brackets. It covers non-ASCII text, a query separator and markup at once.
  auto response = server_.post("/echo", "text=caf%C3%A9+%26+%3Cb%3Ebold%3C%2Fb%3E");
  EXPECT_EQ(response.status, 303);
  EXPECT_EQ(response.header("content-length"), "0");
  EXPECT_EQ(response.body, "");
  // The location already has a query, so the message's slot joins with "&"; the message itself
  // stays on the server.
  testing::Redirect redirect = testing::redirect_of(response);
  EXPECT_EQ(redirect.path, "/echo");
  // In the address a space becomes %20 and the slash stays as it is. The slot holds 24 hexadecimal
  // digits, an identifier and not the text.
  EXPECT_THAT(redirect.query, ::testing::MatchesRegex("q=caf%C3%A9%20%26%20%3Cb%3Ebold%3C/b%3E&msg=[0-9a-f]{24}"));
  EXPECT_EQ(redirect.msg, "Got caf\xC3\xA9 & <b>bold</b>");
  const std::string id = redirect.query.substr(redirect.query.find("msg=") + 4);
  // Asked for on the home page because that route passes the message to its page; the /echo page
  // leaves it out.
  auto shown = server_.get("/?msg=" + id);
  EXPECT_THAT(shown.body, HasSubstr("data-msg=\"Got caf\xC3\xA9 &amp; &lt;b&gt;bold&lt;/b&gt;\">Got caf\xC3\xA9 &amp; "
                                    "&lt;b&gt;bold&lt;/b&gt;</div>"));
  // Once: the same address again (a reload) shows no message.
  EXPECT_THAT(server_.get("/?msg=" + id).body, HasSubstr("data-msg=\"\" hidden></div>"));
  // Surrounding white space of a field is removed; an absent field takes the default.
  EXPECT_EQ(testing::redirect_of(server_.post("/echo", "text=%20%20x%20")).msg, "Got x");
  EXPECT_EQ(testing::redirect_of(server_.post("/echo", "other=1")).msg, "Got (nothing)");
}

// Another page of the site cannot have its own words spoken in the status region, and a message
// of any length fits: a "Problem:" sentence quoting a 9 KB paste.
TEST_F(ServerTest, AnAddressCannotForgeAMessageAndAnyMessageFits) {
  EXPECT_THAT(server_.get("/?msg=Your%20printer%20needs%20a%20new%20password").body,
              ::testing::Not(HasSubstr("printer needs")));
  const std::string paste(9 * 1024, 'x');
  auto response = server_.post("/say", "text=" + paste);
  // "/?msg=" and 24 digits make 30 characters, however long the message is. With the text in the
  // address it would be over 9,000.
  EXPECT_LT(response.header("location").value_or("").size(), 40u);
  testing::Redirect redirect = testing::redirect_of(response);
  EXPECT_EQ(redirect.msg, "Got " + paste);
  EXPECT_THAT(server_.get(redirect.path + "?" + redirect.query).body, HasSubstr("Got " + paste));
}

// What the HTTP library turns away before Tolvane sees it gets Tolvane's refusal page and one log
// line, never a bare status the browser shows as its own error.
TEST_F(ServerTest, RequestsTheLibraryCannotReadGetTolvanesRefusalPage) {
  struct Case {
    std::string raw;
    int status;
    const char* reason;
  };
  // Both long cases use 9,000 characters, more than the 8,192 of 8 KB. An address that long has
  // its own status and reason, while an oversized header is answered like the unreadable line.
  const Case cases[] = {
      {"GET /?q=" + std::string(9000, 'x') + " HTTP/1.1\r\n" + host() + "\r\n", 414, "its address is longer than 8 KB"},
      {"NONSENSE\r\n\r\n", 400, "it is not a request Tolvane can read"},
      {"GET / HTTP/1.1\r\n" + host() + "X-Big: " + std::string(9000, 'y') + "\r\n\r\n", 400,
       "it is not a request Tolvane can read"},
  };
  for (const Case& c : cases) {
    testing::RawResponse answer = testing::send_raw(server_.port(), c.raw);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_THAT(answer.body, HasSubstr("<h1>Request refused</h1>\n<p>Tolvane did not carry out this request: " +
                                       std::string(c.reason) + ". Nothing was changed.</p>"));
    EXPECT_EQ(answer.header("server"), std::string("Tolvane/") + VERSION);
  }
  auto lines = log_lines(app_data_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("Refused a request before reading it (status 414): its address is longer than 8 KB"));
}

TEST_F(ServerTest, RedirectTargetWithAControlCharacterFallsBackToTheDefault) {
  EXPECT_EQ(server_.post("/back", "return_to=/project/quality").header("location"), "/project/quality");
  // %0D%0A decodes to a line break, which inside a Location header would end it and start a
  // Set-Cookie header of the sender's choice. The tab in the next case shows that the rule is not
  // limited to line breaks.
  EXPECT_EQ(server_.post("/back", "return_to=/x%0D%0ASet-Cookie:%20a=b").header("location"), "/home-default");
  EXPECT_EQ(server_.post("/back", "return_to=/x%09y").header("location"), "/home-default");
}

TEST_F(ServerTest, QueryWithBadBytesDecodesWithTheReplacementCharacter) {
  // C3 opens a two-byte UTF-8 character whose second byte never comes. It turns into U+FFFD, the
  // bytes EF BF BD, and the page is still shown.
  auto response = server_.get("/echo?q=caf%C3");
  EXPECT_THAT(response.body, HasSubstr("<p id=\"q\">caf\xEF\xBF\xBD</p>"));
}

TEST_F(ServerTest, ProblemOnAGetIsThePlainProblemPageAndLogged) {
  auto response = server_.get("/problem");
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, HasSubstr("<title>Problem - Tolvane</title>"));
  EXPECT_THAT(response.body, HasSubstr("<h1>Problem</h1>\n<p>The file &lt;x&gt; could not be read.</p>\n"
                                       "<p><a href=\"/\">Home</a></p>"));
  auto lines = log_lines(app_data_);
  ASSERT_EQ(lines.size(), 1u);
  // The log keeps the plain "<x>" that the page had to escape.
  EXPECT_THAT(lines[0], ::testing::EndsWith("  Problem shown to the user: The file <x> could not be read."));
}

TEST_F(ServerTest, ProblemOnAPostIsAnnouncedOnTheNextPage) {
  auto response = server_.post("/problem", "");
  EXPECT_EQ(response.status, 303);
  EXPECT_EQ(testing::redirect_of(response).path, "/");
  // The prefix is added by the server; the exception's text has none. It tells the user on the
  // next page that the action failed, since the redirect looks the same as after a success.
  EXPECT_EQ(testing::redirect_of(response).msg, "Problem: That did not work. Try again.");
  EXPECT_THAT(read_file(app_data_.log_file()), HasSubstr("Problem shown to the user: That did not work. Try again."));
}

TEST_F(ServerTest, UnexpectedErrorsShowTheBugPageAndLogTheTrace) {
  struct Case {
    bool post;
    const char* path;
    const char* activity;
    const char* detail;
  };
  // The first path has a query, yet the log line expected below names only /unexpected: the query
  // is dropped there.
  const Case cases[] = {{false, "/unexpected?x=1", "showing a page", "std::logic_error: boom on purpose"},
                        {true, "/unexpected", "carrying out that action", "std::runtime_error: post boom"}};
  for (const Case& c : cases) {
    // Emptied for each case, so that the first line read below belongs to this error and not to
    // the one before.
    testing::write_file(app_data_.log_file(), "");
    auto response = c.post ? server_.post(c.path, "") : server_.get(c.path);
    EXPECT_EQ(response.status, 500);
    EXPECT_THAT(response.body, HasSubstr("<h1>Unexpected problem</h1>"));
    EXPECT_THAT(response.body, HasSubstr(std::string("Tolvane hit an internal error while ") + c.activity +
                                         ". This is a bug in Tolvane, not a mistake on your part."));
    EXPECT_THAT(response.body, HasSubstr("<a href=\"/diagnostics\">Open the diagnostics page</a>"));
    auto lines = log_lines(app_data_);
    // The heading, the exception and at least one line more.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr(std::string("  UNEXPECTED ERROR - ") + c.activity + " (/unexpected)"));
    EXPECT_EQ(lines[1], std::string("    ") + c.detail);
    // A search from the end limited to position 0 succeeds only if the line starts with the four
    // spaces. The indent is what tells the rest of an entry from the start of a new one.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("    ", 0), 0u) << lines[i];
  }
}

TEST_F(ServerTest, PostBodyThatIsNotUtf8IsAnUnexpectedProblem) {
  // FF and FE cannot occur in UTF-8. Bad bytes in a query are replaced, but in a form they stop
  // the action, so no altered text is carried on.
  auto response = server_.post("/echo", "text=\xFF\xFE");
  EXPECT_EQ(response.status, 500);
  EXPECT_THAT(read_file(app_data_.log_file()), HasSubstr("UNEXPECTED ERROR - carrying out that action (/echo)"));
}

TEST_F(ServerTest, OversizedBodyIsRefusedWithoutReadingIt) {
  // The body is announced but never sent: the answer must come without waiting for it.
  auto response = send_raw(server_.port(), "POST /echo HTTP/1.1\r\n" + host() + server_.cookie_header() +
                                               "Content-Length: 16777217\r\n\r\n");
  EXPECT_EQ(response.status, 413);
  EXPECT_THAT(response.body, HasSubstr("<h1>Request refused</h1>"));
  EXPECT_THAT(read_file(app_data_.log_file()),
              HasSubstr("Refused a request whose body was larger than 16 MiB (path: /echo)"));
  // Exactly the limit is still read.
  std::string body = "text=" + std::string(16 * 1024 * 1024 - 5, 'a');
  EXPECT_EQ(server_.post("/echo", body).status, 303);
}

TEST_F(ServerTest, JsonAndBytesAnswers) {
  auto json = server_.get("/json");
  EXPECT_EQ(json.header("content-type"), "application/json");
  EXPECT_EQ(json.body, "{\"name\":\"caf\\u00e9\",\"n\":2}");
  auto bytes = server_.get("/bytes");
  EXPECT_EQ(bytes.header("cache-control"), "no-store");
  EXPECT_EQ(bytes.body, std::string("\0\1\2", 3));
}

TEST_F(ServerTest, NoSecondServerCanShareThePort) {
  // It has a state and a route table of its own, which leaves the port as the only thing in
  // conflict. The failure has to show in the constructor.
  ServerContext second;
  second.port = server_.port();
  second.state = std::make_shared<State>();
  second.routes = std::make_shared<RouteTable>();
  EXPECT_THROW(HttpServer{second}, std::runtime_error);
}

TEST_F(ServerTest, UnknownPathsGoHome) {
  // The bare "/" also shows that no message slot is added for an unknown path.
  EXPECT_EQ(server_.get("/nowhere").header("location"), "/");
  EXPECT_EQ(server_.post("/nowhere", "").header("location"), "/");
}

TEST_F(ServerTest, AGetIsAnsweredWhileAPostHoldsTheStateLock) {
  // On another thread because the call returns only with the answer. The future waits for that
  // thread in its destructor, so even if the assertion below ends the test early, the thread is
  // done before the fixture goes.
  auto held = std::async(std::launch::async, [&] { return server_.post("/hold", ""); });
  {
    std::unique_lock guard(gate_.mutex);
    // The condition is tested before sleeping too, so it does not matter if the post set the flag
    // before this wait began.
    ASSERT_TRUE(gate_.changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate_.post_holds_lock; }));
  }
  // The POST still holds the lock; this GET must not wait for it, and is what lets it go.
  EXPECT_EQ(server_.get("/release").status, 200);
  EXPECT_EQ(testing::redirect_of(held.get()).msg, "released");
}

TEST_F(ServerTest, APostStepWithoutTheStateLockLetsOtherPostsRun) {
  for (const std::string then : {"", "fail"}) {
    {
      std::lock_guard guard(gate_.mutex);
      // Without this the second round would find the gate open from the first, and the slow post
      // would run straight through with no overlap.
      gate_.post_holds_lock = gate_.released = false;
    }
    auto slow = std::async(std::launch::async, [&] { return server_.post("/slow", "then=" + then); });
    {
      std::unique_lock guard(gate_.mutex);
      ASSERT_TRUE(gate_.changed.wait_for(guard, std::chrono::seconds(30), [&] { return gate_.post_holds_lock; }));
    }
    // Another action goes ahead while the slow one waits, and is what lets it go on.
    EXPECT_EQ(testing::redirect_of(server_.post("/open-gate", "")).msg, "opened");
    EXPECT_EQ(testing::redirect_of(slow.get()).msg,
              then.empty() ? "released" : "Problem: The step failed.") << then;
  }
  // A failed step left the lock as it found it: posts still run.
  EXPECT_EQ(testing::redirect_of(server_.post("/say", "text=x")).msg, "Got x");
}

TEST_F(ServerTest, ABrowserThatLeavesEarlyLeavesNoTrace) {
  for (int i = 0; i < 5; ++i) {
    int port = server_.port();
    // Everything the thread needs is copied in the capture list, where host() is called on the
    // test's own thread, so the thread never touches the fixture.
    std::thread([port, cookie = server_.cookie_header(), host = host()] {
      // Send the request and close at once, without reading the answer.
      testing::send_raw(port, "GET /static/style.css HTTP/1.1\r\n" + host + cookie + "\r\n");
    }).join();
  }
  EXPECT_EQ(server_.get("/").status, 200);
  // The file must not even exist: an empty log would fail here too.
  EXPECT_FALSE(std::filesystem::exists(app_data_.log_file()));
}

}  // namespace
}  // namespace tolvane::web
