// A request as the server received it and the response the handler builds, independent of the
// HTTP library underneath (see http_server.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::web {

// Header fields in the order received; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // The first value of the field, or nothing when it is absent (a present empty field is "").
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Thrown by a BodyReader when the browser went away mid-request; nothing is answered or logged.
struct ConnectionGone {};

// Reads the request body, at most `limit` bytes. Returns nothing when the body is larger than the
// limit, reading nothing more; throws ConnectionGone when the connection fails.
using BodyReader = std::function<std::optional<std::string>(std::size_t limit)>;

struct Request {
  std::string method;
  // The request target exactly as received: path and query, nothing decoded.
  std::string target;
  Headers headers;
  // Nothing is read from the connection until the handler asks; a refused request is never read.
  BodyReader read_body = [](std::size_t) { return std::optional<std::string>(std::string()); };
};

struct Response {
  int status = 200;
  // Content-Type and Content-Length are derived from `content_type` and `body` when sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
};

}  // namespace tolvane::web
