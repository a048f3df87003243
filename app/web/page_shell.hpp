// The frame every page shares (document head, banner with the program's navigation, the status
// live region, the main landmark) and the markup pieces many pages use.
//
// Every text that goes into markup passes through esc(); text placed in a URL passes through
// urlquote() first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/url_encoding.hpp"

namespace tolvane::web {

// "&", "<", ">", '"' and "'" as character references; safe in text and in attribute values. Bytes
// that are not UTF-8 (a file name from an old archive) are shown as text::readable_text reads
// them, since a browser would show each as a replacement mark.
std::string esc(std::string_view text);

struct PageOptions {
  // The status message, announced through the live region and shown as text.
  std::optional<std::string> msg;
  // The open project's file name, shown in the banner as "Editing: {name}".
  std::optional<std::string> project;
  // The wide measure, for pages with the 3D view.
  bool wide = false;
  // Further static script names, loaded after "app.js" in this order.
  std::vector<std::string> scripts;
  // Further markup for the document head, inserted as it stands.
  std::string head;
  // The address of the banner link that is this page ("/", "/files", "/setup", "/tour",
  // "/diagnostics"), marked aria-current so a screen reader says where the user is.
  std::string current;
};

// The complete document. `title` is the page's own title ("{title} - Tolvane" in the head);
// `body` is the markup inside the main landmark, inserted as it stands.
std::string page(std::string_view title, std::string_view body, const PageOptions& options = {});

// One hidden input per entry of `fields`, in order.
std::string hidden_fields(const std::vector<std::pair<std::string, std::string>>& fields);

// A post form (class "inline-form") with one hidden input per entry of `hidden`, an optional hint
// paragraph `confirm_note` before the button, and one button. This is how every action that
// changes anything is offered, never as a plain link. `id`, when given, is the button's id, so
// that the page after the post can return the focus to it; the note then gets the id "{id}-note"
// and describes the button.
std::string button_form(std::string_view action, std::string_view label,
                         const std::vector<std::pair<std::string, std::string>>& hidden = {},
                         std::string_view cls = "", std::optional<std::string_view> confirm_note = std::nullopt,
                         std::string_view id = "");

}  // namespace tolvane::web
