/*
 * Sets all locale categories first, then overrides two, because LC_ALL would overwrite them.
 */
#include "platform/process_locale.hpp"

#include <clocale>

namespace tolvane::platform {

void use_the_users_locale_but_c_numbers() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
}

}  // namespace tolvane::platform
