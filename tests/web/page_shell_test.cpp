/*
 * Checks the HTML building blocks that pages share: escaping, the frame around a page and the
 * one-button form. The tests call the builders directly and compare or search the returned string,
 * with no server involved. Many inputs contain quotes, ampersands or angle brackets, so a lost
 * escape changes the result.
 */
#include "web/page_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Esc, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(esc("<a href=\"x\">Tom's & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; Jerry&#x27;s&lt;/a&gt;");
  // The two bytes of é pass through unchanged, since the page declares itself as UTF-8.
  EXPECT_EQ(esc("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Page, MessageWithMarkupIsTextInRegionAndAttribute) {
  // The text appears twice, and the attribute is why quotes are escaped as well: a bare one would
  // end data-msg early.
  std::string html = page("Files", "<h1>Files</h1>", {.msg = "Saved \"a<b>\" & 'c'"});
  EXPECT_THAT(html, HasSubstr("<div role=\"status\" class=\"status\" id=\"status\" tabindex=\"-1\" "
                              "data-msg=\"Saved &quot;a&lt;b&gt;&quot; &amp; &#x27;c&#x27;\">"
                              "Saved &quot;a&lt;b&gt;&quot; &amp; &#x27;c&#x27;</div>"));
  EXPECT_THAT(html, Not(HasSubstr("a<b>")));
}

TEST(Page, LaysOutHeadBannerStatusMainAndScriptsInOrder) {
  // The title and the project name are escaped, but head goes in as markup, so a caller has to
  // escape any text placed there.
  std::string html = page("Settings <1>", "<h1>Settings</h1>", {.project = "cube & ball.3mf", .wide = true,
                                                                 .scripts = {"three.min.js", "viewport.js"},
                                                                 .head = "<meta name=\"x\" content=\"y\">"});
  const char* in_order[] = {
      "<!DOCTYPE html>", "<html lang=\"en\">", "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<meta name=\"color-scheme\" content=\"light dark\">", "<title>Settings &lt;1&gt; - Tolvane</title>",
      "<link rel=\"stylesheet\" href=\"/static/style.css\">", "<meta name=\"x\" content=\"y\">", "</head>",
      "<header class=\"banner\">",
      "<a href=\"/\" class=\"app-name\"><span class=\"app-mark\" aria-hidden=\"true\"></span>Tolvane</a>",
      "<span class=\"project-note\">Editing: cube &amp; ball.3mf</span>", "<nav aria-label=\"Tolvane\">",
      "<a href=\"/\">Home</a>", "<a href=\"/files\">Open a project</a>", "<a href=\"/setup\">Settings</a>",
      "<a href=\"/tour\">Help and tour</a>", "<a href=\"/diagnostics\">Diagnostics</a>", "</header>",
      "data-msg=\"\" hidden></div>", "<main class=\"wide\">", "<h1>Settings</h1>", "</main>",
      "<script src=\"/static/app.js\"></script>", "<script src=\"/static/three.min.js\"></script>",
      "<script src=\"/static/viewport.js\"></script>", "</body>"};
  std::size_t at = 0;
  for (const char* piece : in_order) {
    std::size_t found = html.find(piece, at);
    // Has to stop the test: npos + 1 wraps round to 0, and the next search would start again from
    // the top and hide the wrong order.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    // One past the start of the match, not past its end: a piece found at 120 lets the next begin
    // at 121. The same spot cannot match twice.
    at = found + 1;
  }
}

TEST(Page, TheCurrentPageIsMarkedInTheBanner) {
  std::string html = page("Open a project", "<h1>Open a project</h1>", {.current = "/files"});
  EXPECT_THAT(html, HasSubstr("<li><a href=\"/files\" aria-current=\"page\">Open a project</a></li>"));
  EXPECT_THAT(html, HasSubstr("<li><a href=\"/\">Home</a></li>"));
  EXPECT_EQ(page("x", "").find("aria-current"), std::string::npos);
}

TEST(Page, NoProjectNoNoteAndPlainMain) {
  std::string html = page("Home", "<h1>Home</h1>");
  EXPECT_THAT(html, Not(HasSubstr("project-note")));
  // The bracket right after the name shows that no class attribute is written.
  EXPECT_THAT(html, HasSubstr("<main>\n"));
}

TEST(ButtonForm, PostsHiddenFieldsWithOptionalNoteAndId) {
  // The button's id also gives the note its own, "btn-discard-note", which aria-describedby points
  // to so that a screen reader reads the warning with the button.
  EXPECT_EQ(button_form("/project/discard", "Discard \"all\"", {{"mode", "a&b"}}, "button", "Cannot be undone.",
                         "btn-discard"),
            "<form method=\"post\" action=\"/project/discard\" class=\"inline-form\">"
            "<input type=\"hidden\" name=\"mode\" value=\"a&amp;b\">"
            "<p class=\"hint\" id=\"btn-discard-note\">Cannot be undone.</p>"
            "<button type=\"submit\" id=\"btn-discard\" aria-describedby=\"btn-discard-note\" class=\"button\">"
            "Discard &quot;all&quot;</button></form>");
  // Left-out arguments leave no empty attributes behind.
  EXPECT_EQ(button_form("/x", "Go"),
            "<form method=\"post\" action=\"/x\" class=\"inline-form\"><button type=\"submit\">Go</button></form>");
}

}  // namespace
}  // namespace tolvane::web
