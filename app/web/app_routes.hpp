// The program's own route table.
#pragma once

#include <memory>

#include "web/route_table.hpp"

namespace tolvane::web {

// Every page, action and feed of the program, in the order they are tried.
std::shared_ptr<const RouteTable> app_routes();

}  // namespace tolvane::web
