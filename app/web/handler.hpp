// The request handler: one instance per request. It guards the request, routes it through the
// route table, and turns every failure into a page a user can read.
//
// GET: Host check, static files, access cookie, route; a ProjectError becomes the Problem page,
// anything else the Unexpected problem page with the trace in the diagnostics log.
// POST: Host check, own-page check, access cookie, size limit, body, then the route under the
// state lock; a ProjectError becomes a redirect announcing "Problem: {message}".
// Any other method: 501.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/config_store.hpp"
#include "web/access_key.hpp"
#include "web/connection_limits.hpp"
#include "web/effects.hpp"
#include "web/http_message.hpp"
#include "web/route_table.hpp"
#include "web/state.hpp"
#include "web/url_encoding.hpp"

namespace tolvane::web {

// A POST body larger than this is refused without reading it.
inline constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

// What every request of one server shares.
struct ServerContext {
  int port = 0;
  std::filesystem::path static_dir;
  AccessKey access_key{""};
  std::shared_ptr<State> state;
  std::shared_ptr<const RouteTable> routes;
  Effects effects = Effects::real();
  ConnectionLimits limits;
};

class Handler {
 public:
  Handler(const ServerContext& server, const Request& request);

  // Answers the request; never throws.
  Response handle() noexcept;

  // The parts of the request for the routes.
  const Request& request() const { return request_; }
  const ServerContext& server() const { return server_; }
  State& state() const { return *server_.state; }
  const Effects& effects() const { return server_.effects; }
  // The configuration, loaded afresh for this request on first use; a route that changes it
  // saves it itself.
  stores::Config& config();
  // The URL path without the query, leading and trailing "/" removed, split at "/"; not decoded.
  const std::vector<std::string>& path_parts() const { return parts_; }
  const FormData& query() const { return query_; }
  // The POST body's fields (empty for a GET).
  const FormData& form() const { return form_; }
  // The first value of a form field with surrounding white space removed, or `fallback`.
  std::string field(std::string_view name, std::string_view fallback = "") const;
  // The status message the redirect to this page carried (see status_messages.hpp), or nothing.
  std::optional<std::string> msg() const;

  // The answers a route gives.
  void send_html(std::string html, int code = 200);
  // Non-ASCII characters written as \u escapes.
  void send_json(const nlohmann::ordered_json& value);
  void send_bytes(std::string data, std::string content_type);
  // 303 to `location`; a `msg` that is not empty is kept for the page it leads to, the address
  // naming its slot. The location must be a path on this server without control characters (see
  // location_or).
  void redirect(std::string_view location, std::string_view msg = "");
  void send_error_page(std::string html, int code);
  // The open project, or nothing after answering with a redirect home that says none is open.
  std::shared_ptr<project::ProjectSession> need_session();
  // Runs `step` of a POST route without the state lock, which is taken again before it returns
  // (or throws): for a step that may take minutes, such as an engine importing a model, so that
  // every other action, the printer's stop among them, goes ahead meanwhile. Take what the step
  // needs before it; after it, check again what the route relies on (the same project still
  // open), since other actions may have run. Outside a POST route it simply runs `step`.
  void without_state_lock(const std::function<void()>& step);

 private:
  void handle_get();
  void handle_post();
  bool access_granted();
  void serve_static(std::string_view name);
  void refuse(std::string_view reason);
  void send_unexpected_error_page(std::string_view activity);
  void answer(int status, std::string content_type, std::string body);

  const ServerContext& server_;
  const Request& request_;
  std::vector<std::string> parts_;
  FormData query_;
  FormData form_;
  Response response_;
  std::optional<stores::Config> config_;
  mutable std::optional<std::optional<std::string>> msg_;
  // The state lock while a POST route holds it.
  std::unique_lock<std::mutex>* state_lock_ = nullptr;
};

// `location` when it holds no control character (below U+0020, or DEL), else `fallback`. Every
// redirect location built from form input passes through this, so that no input can add a header.
std::string location_or(std::string_view location, std::string_view fallback);

// A return address posted by a form when it is a page of the editor ("/project/..."), else
// `fallback`; checked as location_or does.
std::string editor_location_or(std::string_view location, std::string_view fallback);

}  // namespace tolvane::web
