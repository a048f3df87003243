/*
 * Builds the dialog as one string of fixed markup, with the escaped address set into its sentence.
 */
#include "web/support_dialog.hpp"

#include "stores/support_reminder.hpp"
#include "web/page_shell.hpp"

namespace tolvane::web {

std::string coffee_dialog() {
  const std::string address = esc(stores::support_reminder::address_for_people());
  // Each answer is a form of its own, so each button posts to its own route without any script.
  // The ids coffee-heading and coffee-text must stay the same as in the two aria attributes, which
  // give the dialog its spoken name and description.
  return "<dialog open class=\"coffee\" id=\"coffee-dialog\" aria-labelledby=\"coffee-heading\" "
         "aria-describedby=\"coffee-text\">\n"
         "<h2 id=\"coffee-heading\">Buy me a coffee?</h2>\n"
         "<p id=\"coffee-text\">Tolvane is free and made by one person. If it helps you print, a coffee at " +
         address +
         " keeps it going. The button opens the page in your web browser.</p>\n"
         "<div class=\"actions\">\n"
         "<form method=\"post\" action=\"/coffee/open\" class=\"inline-form\">"
         "<button type=\"submit\" class=\"primary\" id=\"coffee-open\" autofocus>Buy me a coffee</button></form>\n"
         "<form method=\"post\" action=\"/coffee/later\" class=\"inline-form\" id=\"coffee-later-form\">"
         "<button type=\"submit\" id=\"coffee-later\">Not now</button></form>\n"
         "</div>\n"
         "<p class=\"hint\">Tolvane asks about once a month, only when it opens on the home page.</p>\n"
         "</dialog>\n";
}

}  // namespace tolvane::web
