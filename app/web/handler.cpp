/*
 * Carries one request from its raw target to a finished response. The GET and POST paths each run
 * their checks in a fixed order, stop at the first that fails, and then hand the request to the
 * route table, whose routes answer through methods such as send_html and redirect. These write
 * into response_, the one answer being built; a later answer replaces its status, type and body
 * but keeps its headers, so a failure after a route has begun resets it first. A POST route runs
 * under the shared state's lock, which without_state_lock can let go for a slow step.
 */
#include "web/handler.hpp"

#include <charconv>

#include "project_error.hpp"
#include "stores/diagnostics_log.hpp"
#include "text/utf8.hpp"
#include "version.hpp"
#include "web/error_pages.hpp"
#include "web/page_protection.hpp"
#include "web/page_shell.hpp"
#include "web/request_guard.hpp"
#include "web/static_files.hpp"

namespace tolvane::web {

using text::is_valid_utf8;
using text::strip_whitespace;
using text::to_valid_utf8;
namespace {

// Without a "?" find gives npos and substr keeps the whole target, so "/files?msg=3" and "/files"
// both give "/files".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  std::size_t question = target.find('?');
  return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

// The bytes are read as unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative
// and count as below 0x20.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Content-Length as a number of bytes: 0 when absent or empty, nothing when it is not a number.
std::optional<std::size_t> content_length(const Headers& headers) {
  std::string text = strip_whitespace(headers.get("Content-Length").value_or(""));
  if (text.empty()) return 0;
  std::size_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A number too big for size_t is still a number: SIZE_MAX carries it over the size limit to the
  // 413 answer, while "12abc" or "-5" gives nothing and is answered with 400.
  if (error == std::errc::result_out_of_range) return SIZE_MAX;
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace

std::string location_or(std::string_view location, std::string_view fallback);

// The page to return to after the key was traded for the cookie: the same target without the key,
// when it is a plain path on this server ("/..." but not "//host" or "/\\host", which a browser reads
// as another site) without control characters; else the home page.
std::string page_after_key_trade(std::string_view target) {
  std::string location = without_access_key(target);
  // The length is tested before location[1] is read, so "/" alone passes and an empty result leads
  // home.
  bool local = location.size() >= 1 && location[0] == '/' &&
               (location.size() == 1 || (location[1] != '/' && location[1] != '\\'));
  return local ? location_or(location, "/") : "/";
}

std::string location_or(std::string_view location, std::string_view fallback) {
  return std::string(has_control_character(location) ? fallback : location);
}

// The closing slash of the prefix counts: "/project/review" is kept, "/project" alone gives the
// fallback.
std::string editor_location_or(std::string_view location, std::string_view fallback) {
  return location.starts_with("/project/") ? location_or(location, fallback) : std::string(fallback);
}

// The server context and the request are held by reference, so both must outlive the handler.
Handler::Handler(const ServerContext& server, const Request& request)
    : server_(server),
      request_(request),
      parts_(split_path(path_of(request.target))),
      query_(FormData::parse(query_of(request.target))) {}

Response Handler::handle() noexcept {
  try {
    if (request_.method == "GET") {
      handle_get();
    } else if (request_.method == "POST") {
      handle_post();
    } else {
      std::string body = "<h1>Not supported</h1>\n<p>Tolvane does not answer " + esc(request_.method) +
                         " requests.</p>\n<p><a href=\"/\">Home</a></p>";
      answer(501, "text/html; charset=utf-8", page("Not supported", body));
    }
  } catch (...) {
    // Only a failure while answering a failure gets here; the connection must still get an answer.
    response_ = Response{};
    answer(500, "text/plain; charset=utf-8", "Tolvane hit an internal error.");
  }
  // Added after the try block, so pages, redirects, refusals and the plain 500 all carry these
  // headers. The response is then moved out, which is why a handler answers one request and no
  // more.
  response_.headers.emplace_back("Server", std::string("Tolvane/") + VERSION);
  for (const auto& [name, value] : PROTECTION_HEADERS) response_.headers.emplace_back(name, value);
  return std::move(response_);
}

void Handler::handle_get() {
  if (!host_is_this_server(request_.headers.get("Host"), server_.port)) {
    refuse("the Host header names another server");
    return;
  }
  // Static files need the right Host but no access cookie, as this comes before access_granted.
  // Exactly two parts are required: "/static/a/b" has three and goes on to the routes.
  if (parts_.size() == 2 && parts_[0] == "static") {
    serve_static(parts_[1]);
    return;
  }
  if (!access_granted()) return;
  try {
    // A route table that returns false has not answered, and the user is sent home.
    if (!server_.routes->route_get(*this)) redirect("/");
  } catch (const ProjectError& problem) {
    stores::diagnostics::log(std::string("Problem shown to the user: ") + problem.what());
    // The route may have added headers such as Location before it threw, and answer would leave
    // them in place.
    response_ = Response{};
    send_html(problem_page(problem.what()));
  } catch (...) {
    send_unexpected_error_page("showing a page");
  }
}

void Handler::handle_post() {
  const Headers& headers = request_.headers;
  if (!host_is_this_server(headers.get("Host"), server_.port)) {
    refuse("the Host header names another server");
    return;
  }
  if (!post_is_from_own_page(headers.get("Sec-Fetch-Site"), headers.get("Origin"), headers.get("Referer"),
                              server_.port)) {
    refuse("the post came from another website");
    return;
  }
  if (!access_granted()) return;

  // The body is read before the state lock is taken, so a slow sender never holds up other actions.
  try {
    std::optional<std::size_t> length = content_length(headers);
    if (!length) {
      stores::diagnostics::log_refusal("Refused a post whose Content-Length is not a number (path: " +
                              escaped_for_log(redacted_target(request_.target)) + ")");
      answer(400, "text/html; charset=utf-8", request_refused_page(400));
      return;
    }
    std::optional<std::string> body;
    // A declared length over the limit skips the read and leaves body empty, which leads to the
    // 413 below. A length of exactly 16777216 bytes is still read.
    if (*length <= MAX_BODY_BYTES) body = request_.read_body(MAX_BODY_BYTES);
    if (!body) {
      stores::diagnostics::log_refusal("Refused a request whose body was larger than 16 MiB (path: " +
                              escaped_for_log(redacted_target(request_.target)) + ")");
      answer(413, "text/html; charset=utf-8", too_large_page());
      return;
    }
    // This is no ProjectError: the catch-all below turns it into the logged 500 page, before any
    // field is parsed.
    if (!is_valid_utf8(*body)) throw std::runtime_error("the posted form is not valid UTF-8 text");
    form_ = FormData::parse(*body);
  } catch (const ConnectionGone&) {
    // Caught ahead of the catch-all so that a sender who went away is not logged as an internal
    // error.
    answer(400, "", "");
    return;
  } catch (...) {
    send_unexpected_error_page("carrying out that action");
    return;
  }

  // Declared outside the try block, so the lock is still held in the handlers below, which read
  // the session and store a message. The pointer lets without_state_lock reach this local lock
  // from inside the route.
  std::unique_lock state_lock(state().lock);
  state_lock_ = &state_lock;
  try {
    if (!server_.routes->route_post(*this)) redirect("/");
  } catch (const ProjectError& problem) {
    stores::diagnostics::log(std::string("Problem shown to the user: ") + problem.what());
    response_ = Response{};
    // The problem text goes into the message store and not into the address, so line breaks in it
    // cannot upset the Location header. With a project open the user lands on its review page,
    // otherwise at home.
    redirect(state().session.get() ? "/project/review" : "/", std::string("Problem: ") + problem.what());
  } catch (...) {
    send_unexpected_error_page("carrying out that action");
  }
}

void Handler::without_state_lock(const std::function<void()>& step) {
  // Besides a request that took no lock, this covers a nested call: the outer one has already let
  // go of the lock and will retake it, so the inner one must do neither.
  if (!state_lock_ || !state_lock_->owns_lock()) {
    step();
    return;
  }
  // The destructor takes the lock again both on a normal return and when step throws, so the route
  // and its error handlers go on with the lock held.
  struct Retake {
    std::unique_lock<std::mutex>& lock;
    ~Retake() { lock.lock(); }
  } retake{*state_lock_};
  state_lock_->unlock();
  step();
}

// False means that response_ already holds the full answer, either a refusal or the step that
// trades the key for the cookie, so the caller must return without routing.
bool Handler::access_granted() {
  const AccessKey& key = server_.access_key;
  // A key in the address counts for GET only and is judged before the cookie: a wrong one is
  // refused even when the cookie is good. A POST is judged by its cookie alone.
  if (std::optional<std::string> offered = access_key_in(request_.target); offered && request_.method == "GET") {
    if (!key.matches(*offered)) {
      refuse("the address carried a wrong access key");
      return false;
    }
    const std::string next = page_after_key_trade(request_.target);
    if (request_.headers.get("Sec-Fetch-Site") == "cross-site") {
      // The program window's first page is a file (the key is kept off the browser's command
      // line), and a browser sends a SameSite=Strict cookie on no request of a chain that began
      // elsewhere: a redirect would be refused. A page of this server's own moves on instead.
      answer(200, "text/html; charset=utf-8",
             page("Opening Tolvane", "<h1>Opening Tolvane</h1>\n<p><a href=\"" + esc(next) + "\">Continue</a></p>",
                  {.head = "<meta http-equiv=\"refresh\" content=\"0; url=" + esc(next) + "\">"}));
    } else {
      answer(303, "", "");
      response_.headers.emplace_back("Location", next);
    }
    // Both ways of moving on set the cookie, which the next request needs to pass; no-store keeps
    // this answer out of caches.
    response_.headers.emplace_back("Set-Cookie", key.set_cookie_header(server_.port));
    response_.headers.emplace_back("Cache-Control", "no-store");
    return false;
  }
  std::optional<std::string> cookie =
      cookie_value(request_.headers.get("Cookie").value_or(""), AccessKey::cookie_name(server_.port));
  if (cookie && key.matches(*cookie)) return true;
  refuse("the request did not carry Tolvane's access key");
  return false;
}

// The bytes are moved out of the found file, not copied. An unknown name leads home instead of
// giving a 404.
void Handler::serve_static(std::string_view name) {
  std::optional<StaticFile> file = find_static_file(server_.static_dir, name);
  if (!file) {
    redirect("/");
    return;
  }
  answer(200, file->content_type, std::move(file->bytes));
}

void Handler::refuse(std::string_view reason) {
  const Headers& headers = request_.headers;
  stores::diagnostics::log_refusal("Refused a request that did not come from Tolvane's own window (" + std::string(reason) +
                          "; Host: " + quoted_for_log(headers.get("Host")) +
                          ", Origin: " + quoted_for_log(headers.get("Origin")) +
                          ", path: " + escaped_for_log(redacted_target(request_.target)) +
                          ")");
  response_ = Response{};
  answer(403, "text/html; charset=utf-8", refusal_page());
}

// Call this only from within a catch block: current_exception would otherwise be empty and the log
// would lack the cause. The query is cut off before the target is logged.
void Handler::send_unexpected_error_page(std::string_view activity) {
  stores::diagnostics::log_exception(std::string(activity) + " (" + redacted_target(path_of(request_.target)) + ")",
                                    std::current_exception());
  response_ = Response{};
  answer(500, "text/html; charset=utf-8", unexpected_problem_page(activity));
}

// The fallback is for a missing field only. A field that was sent blank gives an empty string, and
// " 0.2 " gives "0.2".
std::string Handler::field(std::string_view name, std::string_view fallback) const {
  std::optional<std::string> value = form_.first(name);
  return value ? strip_whitespace(*value) : std::string(fallback);
}

std::optional<std::string> Handler::msg() const {
  // Taken once per request: the slot is freed, and a page that asks twice gets the same answer.
  if (!msg_) {
    // The outer optional records that the question was asked, the inner one whether there was a
    // message, so finding none is remembered too.
    std::optional<std::string> id = query_.first("msg");
    msg_ = id ? state().messages.take(*id) : std::nullopt;
  }
  return *msg_;
}

// Headers are left alone, so callers add theirs after this call and a discarded answer has to be
// reset as a whole.
void Handler::answer(int status, std::string content_type, std::string body) {
  response_.status = status;
  response_.content_type = std::move(content_type);
  response_.body = std::move(body);
}

void Handler::send_html(std::string html, int code) { answer(code, "text/html; charset=utf-8", std::move(html)); }

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the library's default
// would throw and lose the whole answer.
void Handler::send_json(const nlohmann::ordered_json& value) {
  answer(200, "application/json", value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

void Handler::send_bytes(std::string data, std::string content_type) {
  answer(200, std::move(content_type), std::move(data));
  response_.headers.emplace_back("Cache-Control", "no-store");
}

void Handler::redirect(std::string_view location, std::string_view msg) {
  // Checked before the message is stored, so a bad location uses up no slot. The exception ends as
  // the 500 page when a route caused it.
  if (has_control_character(location)) throw std::logic_error("a redirect location holds a control character");
  std::string target(location);
  if (!msg.empty()) {
    // "/files" becomes "/files?msg=..." and "/files?a=1" becomes "/files?a=1&msg=...".
    target += target.find('?') == std::string::npos ? "?" : "&";
    // A file name that is not UTF-8 is kept as the page will show it, in feeds as well.
    target += "msg=" + state().messages.keep(text::readable_text(msg));
  }
  answer(303, "", "");
  response_.headers.emplace_back("Location", std::move(target));
}

void Handler::send_error_page(std::string html, int code) { send_html(std::move(html), code); }

// Later calls give the same object, so changes made by a route stay visible for the rest of the
// request.
stores::Config& Handler::config() {
  if (!config_) config_ = stores::config::load();
  return *config_;
}

// On null the redirect is already in response_ and the route should simply return. The shared
// pointer keeps the session alive while the route uses it, even if another action closes the
// project meanwhile.
std::shared_ptr<project::ProjectSession> Handler::need_session() {
  std::shared_ptr<project::ProjectSession> session = state().session.get();
  if (!session) redirect("/", "No project is open. Start a print job or open a project file first.");
  return session;
}

}  // namespace tolvane::web
