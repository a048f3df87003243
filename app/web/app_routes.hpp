// The program's own route table.
#pragma once

#include <memory>

#include "web/route_table.hpp"

namespace tolvane::web {

// Every page, action and feed of the program, in the order they are tried.
std::shared_ptr<const RouteTable> app_routes();

// The same rows and filters added to `routes` after whatever it holds already (the browser tests'
// test server puts its own pages first; the last rows catch every other address).
void add_app_routes(RouteTable& routes);

}  // namespace tolvane::web
