// The real server with a few extra pages, for the browser tests: a form page whose buttons post and
// come back with a status message, and routes that raise a problem and an unexpected error.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "project_error.hpp"
#include "web/app_routes.hpp"
#include "web/handler.hpp"
#include "web/http_server.hpp"
#include "web/page_shell.hpp"
#include "web/static_files.hpp"

using namespace tolvane;
using namespace tolvane::web;

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--serve") {
    std::fputs("usage: tolvane_test_server --serve PORT\n", stderr);
    return 2;
  }
  auto routes = std::make_shared<RouteTable>(*app_routes());
  routes->get("/test/form", [](Handler& h) {
    std::string body = "<h1>Form test</h1>\n<h2>Actions</h2>\n" +
                       _button_form("/test/press", "First action", {{"which", "first"}}, "button", std::nullopt,
                                    "btn-first") +
                       _button_form("/test/press", "Second action", {{"which", "second"}}, "button primary",
                                    "This one needs a confirmation note.", "btn-second") +
                       _button_form("/test/press", "Vanishing action", {{"which", "gone"}}, "button", std::nullopt,
                                    "btn-gone") +
                       "\n<form method=\"post\" action=\"/test/press\" class=\"inline-form\">"
                       "<label for=\"note\">A note</label> <input id=\"note\" name=\"which\" type=\"text\">"
                       "<button type=\"submit\" id=\"btn-note\">Send the note</button></form>";
    h._send_html(page("Form test", body, {.msg = h._msg()}));
  });
  routes->post("/test/press", [](Handler& h) {
    std::string which = h.field("which");
    // The page drops the pressed button after "gone", so the focus must fall back to the status.
    std::string location = which == "gone" ? "/test/form-without-gone" : "/test/form";
    h._redirect(location, "You pressed " + which + ". <b>Not bold</b> & fine.");
  });
  routes->get("/test/form-without-gone", [](Handler& h) {
    h._send_html(page("Form test", "<h1>Form test</h1>\n<p>The button is gone.</p>", {.msg = h._msg()}));
  });
  routes->get("/test/problem", [](Handler&) -> void {
    throw ProjectError("The project file could not be read. Check that it is a 3MF file.");
  });
  routes->get("/test/unexpected", [](Handler&) -> void { throw std::logic_error("a test route failed on purpose"); });

  ServerContext context;
  context.port = std::stoi(argv[2]);
  context.static_dir = default_static_dir();
  context.access_key = AccessKey::generate();
  context.state = process_state();
  context.routes = routes;
  HttpServer server(std::move(context));
  std::printf("%s\n", server.context().access_key.first_address(server.port()).c_str());
  std::fflush(stdout);
  server.serve_forever();
  return 0;
}
