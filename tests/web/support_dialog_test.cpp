/*
 * Checks the HTML that coffee_dialog() returns: the dialog is drawn already open, points to its
 * heading and text for screen readers, and shows its web address without a scheme.
 */
#include "web/support_dialog.hpp"

#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

TEST(SupportDialog, DialogIsOpenLabelledAndNamesThePage) {
  std::string dialog = coffee_dialog();
  EXPECT_NE(dialog.find("<dialog open class=\"coffee\" id=\"coffee-dialog\" aria-labelledby=\"coffee-heading\" "
                        "aria-describedby=\"coffee-text\">"),
            std::string::npos);
  EXPECT_NE(dialog.find("a coffee at www.buymeacoffee.com/tolvane keeps it going."), std::string::npos);
  EXPECT_EQ(dialog.find("https://"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::web
