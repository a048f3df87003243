// The support reminder's dialog on the home page; when it shows is the reminder's schedule
// (stores/support_reminder.hpp).
#pragma once

#include <string>

namespace tolvane::web {

// The dialog's markup, sent already open so that it is there without script; the page script
// turns it into a modal dialog and treats Escape as "Not now".
std::string coffee_dialog();

}  // namespace tolvane::web
