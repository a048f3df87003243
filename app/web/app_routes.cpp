#include "web/app_routes.hpp"

#include "web/handler.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {
namespace {

void home_page(Handler& handler) {
  std::string body =
      "<h1>Tolvane</h1>\n"
      "<p>Tolvane is running. Use the links at the top of the page to move around.</p>";
  handler._send_html(page("Home", body, {.msg = handler._msg(), .current = "/"}));
}

}  // namespace

std::shared_ptr<const RouteTable> app_routes() {
  auto routes = std::make_shared<RouteTable>();
  routes->get("/", home_page);
  return routes;
}

}  // namespace tolvane::web
