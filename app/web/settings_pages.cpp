/*
 * Builds the HTML of the settings editor as strings, from a project session that is only read
 * here. A page function asks the session for the values in effect and the staged changes, turns
 * values into text, and joins controls, links and forms into a body that `editor_page` or `page`
 * wraps together with the message. The curated tabs and the one-setting page are also drawn again
 * after a refused post, and then a `TypedForm` supplies the typed text and the errors. Controls,
 * labels, hints and errors find each other through ids derived from the field name, so those
 * prefixes must agree across functions. The session needs a loaded project, since `loaded()` and
 * `pending()` are dereferenced without a check.
 */
#include "web/settings_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "project/project_session.hpp"
#include "text/json_text.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"
#include "web/editor_frame.hpp"
#include "web/page_shell.hpp"
#include "web/typed_form.hpp"

namespace tolvane::web {
namespace {

using Json = nlohmann::ordered_json;

// The longest search result list drawn. The results message spells this number out in its text, so
// the two have to change together.
constexpr std::size_t SEARCH_SHOWN = 150;
// Counted in characters, not bytes, and including the three dots that mark a shortened text.
constexpr std::size_t PREVIEW_CHARACTERS = 70;

// The keys that have a staged setting change.
std::set<std::string, std::less<>> staged_keys(const project::ProjectSession& session) {
  // The transparent comparison `std::less<>` lets callers look up a `string_view` or a string
  // without building a new one.
  std::set<std::string, std::less<>> keys;
  // Held in a local for the whole loop: iterating over `*session.pending()` directly would let the
  // temporary pointer go, and possibly the list with it, before the first step.
  std::shared_ptr<const project::StagedChanges> staged = session.pending();
  // Other kinds of staged change are passed over, so this set can be smaller than the count that
  // Review and Backups show.
  for (const project::StagedChange& change : *staged)
    if (change.kind == project::StagedChange::Kind::setting) keys.insert(change.key);
  return keys;
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each round steps over one lead byte and then over the continuation bytes (10xxxxxx) that
  // follow it, so a cut never lands inside a character. For the bytes C3 A9 31 ("é1") and a count
  // of 1, `at` ends at 2. A text shorter than `count` comes back whole.
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// Counts the bytes that are not continuation bytes, which is one per character in valid UTF-8. It
// has to use the same notion of a character as `first_characters`, because `preview` tests with
// one and cuts with the other.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// One line of text for the link lists. A list shows its first three slots and how many are left:
// five slots 1 to 5 become "1, 2, 3, and 2 more (list)". The length limit is applied last, so it
// covers the added words too.
std::string preview(const Json& value) {
  std::string text;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < 3; ++i) text += (i ? ", " : "") + text::json_as_text(value[i]);
    if (value.size() > 3) text += ", and " + std::to_string(value.size() - 3) + " more";
    text += " (list)";
  } else {
    text = text::json_as_text(value);
  }
  // Three characters are given up for the dots: a text of 71 or more becomes 67 characters plus
  // "...", exactly 70 again, while one of 70 stays untouched.
  if (character_count(text) > PREVIEW_CHARACTERS) text = first_characters(text, PREVIEW_CHARACTERS - 3) + "...";
  return text;
}

// Tells whether the catalog has a label for the key, relying on `label_for` handing back the very
// view it was given when it has none.
bool has_own_label(const project::SettingsCatalog& catalog, std::string_view key) {
  std::string_view label = catalog.label_for(key);
  // Compares addresses, not text, so a label that happens to be spelled like its key still counts
  // as a label. The view passed to `label_for` must therefore be `key` itself; passing a copy
  // would make every key look labelled.
  return label.data() != key.data();
}

// The label with the raw key in brackets, or the key alone, which avoids showing the same key
// twice where there is no label.
std::string title_of(const project::SettingsCatalog& catalog, std::string_view key) {
  return has_own_label(catalog, key) ? std::string(catalog.label_for(key)) + " (" + std::string(key) + ")"
                                     : std::string(key);
}

// Lowers all ASCII letters first and then raises the first one, so "GYROID" becomes "Gyroid". A
// text that starts with a digit or a non-ASCII character gets no capital.
std::string capitalised(std::string text) {
  text = text::ascii_lower(text);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The file name without its folder, for page titles and the page frame.
std::string project_file(const project::ProjectSession& session) { return session.path().filename().string(); }


}  // namespace

// The tests run from the most specific to the most general, and a list whose length fits none of
// them gets a plain "Value 3 of 5". `i` counts from 0 and must be below `length`; the label counts
// from 1.
std::string slot_label(std::string_view scope, std::size_t i, std::size_t length, int filaments) {
  // A zero or negative filament count becomes 0, which the `n > 0` tests below then keep away from
  // the remainder and the division.
  const std::size_t n = filaments > 0 ? static_cast<std::size_t>(filaments) : 0;
  // One slot per filament. This must come before the multiple test, which would also match and add
  // a pointless "nozzle variant 1 of 1".
  if (scope == "filament" && n > 0 && length == n)
    return "Filament " + std::to_string(i + 1) + " of " + std::to_string(n);
  // Several slots per filament, with the slots of one filament next to each other. With 4
  // filaments and 8 slots `k` is 2, so slot 5 gives 5 / 2 + 1 = 3 and 5 % 2 + 1 = 2: "Filament 3
  // of 4, nozzle variant 2 of 2".
  if (scope == "filament" && n > 0 && length % n == 0 && length > 0) {
    const std::size_t k = length / n;
    return "Filament " + std::to_string(i / k + 1) + " of " + std::to_string(n) + ", nozzle variant " +
           std::to_string(i % k + 1) + " of " + std::to_string(k);
  }
  // Only a machine list of exactly two slots is read as a pair of nozzles, slot 0 being the left
  // one.
  if (scope == "machine" && length == 2) return i == 0 ? "Left nozzle" : "Right nozzle";
  return "Value " + std::to_string(i + 1) + " of " + std::to_string(length);
}

std::string value_text(const Json& value) {
  // The first slot can stand for the list only where the slots are equal; the curated tab checks
  // that before it draws a control. An empty list gives an empty text, as `front()` may not be
  // called on it.
  if (value.is_array()) return value.empty() ? "" : text::json_as_text(value.front());
  return text::json_as_text(value);
}

std::string control_html(std::string_view key, std::string_view value, project::Control control, std::span<const project::Option> options,
                          std::string_view field_name, std::string_view described_by, bool invalid) {
  // Escaped once here and then used in the name, the id and the hidden field. Callers write their
  // label's `for` as "f-" plus the escaped name, so the id built below has to keep that form.
  const std::string name = esc(field_name.empty() ? key : field_name);
  const std::string id = "f-" + name;
  // `described_by` may hold several ids separated by spaces. With none, the attribute is left out
  // altogether.
  const std::string described = (described_by.empty() ? "" : " aria-describedby=\"" + esc(described_by) + "\"") +
                                (invalid ? " aria-invalid=\"true\"" : "");
  switch (control) {
    // A browser posts nothing for an unticked box. The hidden `__present` field names the box
    // either way, so a post can tell "unticked" from "not on this page". Only the exact text "1"
    // draws it ticked.
    case project::Control::checkbox:
      return "<input type=\"hidden\" name=\"__present\" value=\"" + name + "\"><input type=\"checkbox\" id=\"" + id +
             "\" name=\"" + name + "\" value=\"1\"" + (value == "1" ? " checked" : "") + described + ">";
    case project::Control::select: {
      std::string html = "<select id=\"" + id + "\" name=\"" + name + "\"" + described + ">";
      // Compared as text, so a stored value that is spelled differently from an option's value
      // counts as unknown, even if it means the same.
      bool known = std::any_of(options.begin(), options.end(), [&](const project::Option& option) { return option.value == value; });
      // A stored value outside the catalog is kept, so posting the form does not change it.
      if (!known) html += "<option value=\"" + esc(value) + "\" selected>Current value: " + esc(value) + "</option>";
      for (const project::Option& option : options)
        html += "<option value=\"" + esc(option.value) + "\"" + (option.value == value ? " selected" : "") + ">" +
                esc(option.label) + "</option>";
      return html + "</select>";
    }
    // Number and text share one kind of field. A number only gets `inputmode`, which hints at a
    // keypad but refuses nothing, so a value such as "50%" can still be shown and typed.
    case project::Control::number:
    case project::Control::text:
      // A line break of any kind needs a text area: a one-line field drops it. The browser drops
      // the first line break after the opening tag, so one is written there for it to drop, and a
      // value's own leading line break survives.
      if (value.find_first_of("\r\n") != std::string_view::npos)
        return "<textarea id=\"" + id + "\" name=\"" + name + "\" rows=\"8\" cols=\"60\"" + described + ">\n" +
               esc(value) + "</textarea>";
      return "<input type=\"text\" id=\"" + id + "\" name=\"" + name + "\"" +
             (control == project::Control::number ? " inputmode=\"decimal\"" : "") + " size=\"20\" value=\"" + esc(value) + "\"" +
             described + ">";
  }
  // Reached only if `control` holds a value without a case above.
  return "";
}

// Draws the tab's catalog entries as one form, then the remaining settings of the same category as
// links below it. A refused post changes only the text in the controls and adds the errors; which
// rows appear still depends on the project.
std::string render_curated_tab(const project::ProjectSession& session, const project::CatalogTab& tab,
                               const std::optional<std::string>& msg, const TypedForm* typed) {
  std::shared_ptr<const project::LoadedProject> project = session.loaded();
  const auto staged = staged_keys(session);
  const std::string tab_id(tab.id);
  std::string rows;
  for (const project::CatalogEntry& entry : tab.entries) {
    // The catalog can name settings that this project does not have, and those get no row.
    if (!project->settings.contains(entry.key)) continue;
    const std::string key(entry.key);
    Json value = session.effective_setting(key);
    // A list whose slots are all equal is edited as one field: 0.2, 0.2 shows a single 0.2. With
    // 0.2, 0.3 one field would hide a value, so the row links to the page with a field per slot
    // instead.
    bool differs = false;
    if (value.is_array() && !value.empty())
      differs = std::any_of(value.begin(), value.end(), [&](const Json& slot) { return slot != value.front(); });
    const std::string hint_id = "h-" + key;
    const std::string* error = typed ? typed->error_of(key) : nullptr;
    // The error and the staged mark are part of the field's description, so they are heard with it.
    const bool is_staged = staged.contains(key);
    // The order of the ids is the order in which they are read: error, staged mark, hint. Each is
    // named only when its element is drawn below, so the list never points at a missing mark or
    // error.
    const std::string described_by =
        (error ? error_id(key) + " " : "") + (is_staged ? "s-" + key + " " : "") + hint_id;
    rows += "<div class=\"setting-row\">";
    // ", in mm" rather than " (mm)": a screen reader reads brackets out as "left paren".
    std::string label = esc(entry.label) + (entry.unit ? ", in " + esc(*entry.unit) : "");
    // A `label` needs a control to point at, and a row with differing values has only a link, so
    // its name is a plain `span`.
    rows += differs ? "<span class=\"label\">" + label + "</span>" : "<label for=\"f-" + esc(key) + "\">" + label + "</label>";
    if (is_staged) rows += " <span class=\"staged\" id=\"s-" + esc(key) + "\">changed, not saved yet</span>";
    rows += "\n<p class=\"hint\" id=\"" + esc(hint_id) + "\">" + esc(entry.help) + " <span class=\"raw-key\">Setting key: " +
            esc(key) + "</span></p>\n";
    if (error) rows += field_error_html(key, *error);
    if (differs) {
      rows += "<a href=\"/project/setting/" + urlquote(key) + "\">Values differ per nozzle variant - open the detailed editor</a>";
    } else {
      // The kind of control is chosen from the value in effect, not from the typed text, so a
      // refused entry comes back in the same kind of control it was typed into, unless a line
      // break calls for a text area.
      project::ControlChoice choice = session.catalog().control_for(key, value_text(value));
      // A null pointer means nothing was typed for this key, which differs from an empty text: a
      // field the user cleared comes back empty.
      const std::string* shown = typed ? typed->typed(key) : nullptr;
      rows += control_html(key, shown ? *shown : value_text(value), choice.control, choice.options, "", described_by,
                           error != nullptr);
    }
    rows += "</div>\n";
  }
  std::string inner = (typed ? error_summary_html(*typed, 3) : "") + "<form method=\"post\" action=\"/project/" +
                      esc(tab_id) + "\">\n" + rows +
                      "<button type=\"submit\" class=\"primary\" id=\"btn-apply-" + esc(tab_id) +
                      "\">Apply changes on this tab</button>\n"
                      "<p class=\"hint\">Applying stages your edits for review; nothing is written to the file until you "
                      "press Save all changes.</p>\n</form>\n";
  // Added after the closing form tag, so these links are not part of what the tab posts.
  inner += more_settings(session, tab.id);
  return editor_page(session, tab.id, inner, msg);
}

// Lists the tab's settings that no curated entry covers, as links to their own pages. Gives an
// empty text, without heading or list, when there are none.
std::string more_settings(const project::ProjectSession& session, std::string_view tab_id) {
  std::shared_ptr<const project::LoadedProject> project = session.loaded();
  const project::SettingsCatalog& catalog = session.catalog();
  const project::KeySet curated = catalog.curated_keys();
  std::vector<std::string> keys;
  for (const auto& [key, value] : project->settings.items()) {
    // `curated` covers the catalog as a whole, so a setting curated on another tab is left out
    // here as well. The scope test then keeps filament and machine settings off these tabs; the
    // All settings tab lists those.
    if (curated.contains(key) || catalog.tab_for(key) != tab_id) continue;
    if (session.scope_of(key) == "process") keys.push_back(key);
  }
  if (keys.empty()) return "";
  // `items()` follows the order of the stored object, which an `ordered_json` keeps as inserted,
  // so the list is sorted by key to be easy to scan.
  std::sort(keys.begin(), keys.end());
  const auto staged = staged_keys(session);
  std::string html = "<h3>All other " + esc(editor_tab_name(tab_id).value_or(tab_id)) + " settings (" +
                     std::to_string(keys.size()) +
                     ")</h3>\n<p class=\"hint\">Everything else in this category. Each opens its own edit page.</p>\n"
                     "<ul class=\"plain-list\">\n";
  for (const std::string& key : keys) html += setting_link(session, key, staged.contains(key));
  return html + "</ul>\n";
}

// The caller passes `staged` in, so that a long list builds the set of staged keys once and not
// once per link.
std::string setting_link(const project::ProjectSession& session, std::string_view key, bool staged) {
  return "<li><a href=\"/project/setting/" + urlquote(key) + "\">" + esc(title_of(session.catalog(), key)) +
         "</a> - current value: " + esc(preview(session.effective_setting(key))) +
         (staged ? " - changed, not saved yet" : "") + "</li>\n";
}

// One page with two forms: a search with words in it shows only the matches, and an empty or blank
// one shows everything grouped by scope. The search box stays on top in both and keeps the query
// as typed.
std::string render_all_tab(const project::ProjectSession& session, std::string_view query,
                           const std::optional<std::string>& msg) {
  std::shared_ptr<const project::LoadedProject> project = session.loaded();
  const project::SettingsCatalog& catalog = session.catalog();
  std::vector<std::string> keys;
  for (const auto& [key, value] : project->settings.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  const auto staged = staged_keys(session);
  std::string inner = "<form method=\"get\" action=\"/project/all\" role=\"search\">\n"
                      "<label for=\"q\">Search all " +
                      std::to_string(keys.size()) +
                      " settings by name</label>\n<input type=\"search\" id=\"q\" name=\"q\" size=\"30\" value=\"" +
                      esc(query) + "\">\n<button type=\"submit\">Search</button>\n</form>\n";
  std::string trimmed = text::strip_whitespace(query);
  if (!trimmed.empty()) {
    std::vector<std::string> words;
    std::string lower = text::ascii_lower(trimmed);
    // Splits at whitespace and drops empty pieces. For "wall  speed" with two blanks, `end` is 4
    // and gives "wall", then 5 with `at` also 5 and gives nothing, then 11, the end of the text,
    // and gives "speed"; `at` becomes 12 and the loop stops.
    for (std::size_t at = 0; at < lower.size();) {
      std::size_t end = lower.find_first_of(" \t\r\n", at);
      if (end == std::string::npos) end = lower.size();
      if (end > at) words.push_back(lower.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string> found;
    for (const std::string& key : keys) {
      // Key and label are searched as one text, so one word may match the key and another the
      // label. The blank between them keeps a word from matching across the join.
      std::string haystack = text::ascii_lower(key + " " + std::string(catalog.label_for(key)));
      // Every word must occur, in any order and also inside longer words: "speed wall" finds a key
      // that contains "wall_speed".
      if (std::all_of(words.begin(), words.end(), [&](const std::string& word) { return haystack.find(word) != std::string::npos; }))
        found.push_back(key);
    }
    // The count takes the focus when the results load, so the search is heard to have happened.
    inner += "<p id=\"search-results\" tabindex=\"-1\" data-focus-on-load>" + std::to_string(found.size()) +
             (found.size() == 1 ? " setting matches '" : " settings match '") + esc(query) + "'." +
             (found.size() > SEARCH_SHOWN ? " Showing the first 150 - narrow the search to see the rest." : "") + "</p>\n";
    if (!found.empty()) {
      inner += "<ul class=\"plain-list\">\n";
      // Only the drawing is capped; the count above comes from the full list of matches.
      for (std::size_t i = 0; i < found.size() && i < SEARCH_SHOWN; ++i)
        inner += setting_link(session, found[i], staged.contains(found[i]));
      inner += "</ul>\n";
    }
    return editor_page(session, "all", inner, msg);
  }
  inner += "<p>Every setting in this project - all " + std::to_string(keys.size()) +
           " of them - grouped below. Each one opens its own edit page.</p>\n";
  struct Group {
    std::string_view scope, heading, hint;
  };
  // The order here is the order of the headings on the page, and `scope` must match the text that
  // `scope_of` returns.
  static constexpr Group groups[] = {
      {"process", "Print process settings",
       "How the model is sliced and printed: layers, walls, infill, supports, speeds, adhesion."},
      {"filament", "Filament settings", "Material behaviour: temperatures, cooling, flow. Most are lists with values per filament."},
      {"machine", "Printer settings", "The machine itself: size, nozzles, extruders, machine G-code. Rarely needs changing by hand."},
  };
  // The scope is asked once per key here, not once per key and group. The pairs keep the sorted
  // order of `keys`, so the links inside a group are sorted too.
  std::vector<std::pair<std::string, std::string>> scoped;
  for (const std::string& key : keys) scoped.emplace_back(session.scope_of(key), key);
  for (const Group& group : groups) {
    std::string links;
    std::size_t count = 0;
    for (const auto& [scope, key] : scoped) {
      if (scope != group.scope) continue;
      links += setting_link(session, key, staged.contains(key));
      ++count;
    }
    // A scope without settings gets no heading.
    if (count == 0) continue;
    inner += "<h3>" + std::string(group.heading) + " (" + std::to_string(count) + ")</h3>\n<p class=\"hint\">" +
             std::string(group.hint) + "</p>\n<ul class=\"plain-list\">\n" + links + "</ul>\n";
  }
  return editor_page(session, "all", inner, msg);
}

// Draws the form for one key, with one field per slot for a list and a single field otherwise. It
// uses `page` and not the tab frame, so it adds its own heading, way back and bottom bar.
std::string render_setting_page(const project::ProjectSession& session, std::string_view key,
                                const std::optional<std::string>& msg, const TypedForm* typed) {
  const project::SettingsCatalog& catalog = session.catalog();
  const std::string title = title_of(catalog, key);
  const std::string file = project_file(session);
  Json value = session.effective_setting(key);
  // What the user typed, where a refused post brought it back.
  auto shown = [&](std::string_view field, const Json& in_effect) {
    // Looked up by field name, which for a list slot is the key with its slot number, so typed
    // text returns to the slot it was typed in.
    const std::string* posted = typed ? typed->typed(field) : nullptr;
    return posted ? *posted : text::json_as_text(in_effect);
  };
  std::string body = "<h1>Setting: " + esc(title) + "</h1>\n" + (typed ? error_summary_html(*typed, 2) : "") +
                     "<form method=\"post\" action=\"/project/setting/" + urlquote(key) + "\">\n";
  if (value.is_array()) {
    body += "<p class=\"hint\">This is a list setting - every slot is shown and edited here; the list's length is kept "
            "in step automatically.</p>\n";
    const std::string scope = session.scope_of(key);
    const int filaments = session.filament_count();
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The slot's field name, such as "key__0" for the first slot. Typed text, error, label and
      // control all go by this one name, and the post receives the slots under it.
      const std::string name = std::string(key) + "__" + std::to_string(i);
      const std::string* error = typed ? typed->error_of(name) : nullptr;
      body += "<div class=\"setting-row\"><label for=\"f-" + esc(name) + "\">" +
              esc(slot_label(scope, i, value.size(), filaments)) + "</label>\n" +
              (error ? field_error_html(name, *error) : "") +
              control_html(key, shown(name, value[i]), project::Control::text, {}, name, error ? error_id(name) : "",
                           error != nullptr) +
              "</div>\n";
    }
  } else {
    // Unlike the list slots, which are plain text fields, a single value gets the control that the
    // catalog chooses for it.
    project::ControlChoice choice = catalog.control_for(key, text::json_as_text(value));
    const std::string* error = typed ? typed->error_of(key) : nullptr;
    body += "<div class=\"setting-row\"><label for=\"f-" + esc(key) + "\">New value</label>\n" +
            (error ? field_error_html(key, *error) : "") +
            control_html(key, shown(key, value), choice.control, choice.options, "", error ? error_id(key) : "",
                         error != nullptr) +
            "</div>\n";
  }
  body += "<button type=\"submit\" class=\"primary\" id=\"btn-apply-setting\">Apply this change</button>\n</form>\n"
          "<p><a href=\"/project/all\">Back to All settings</a></p>\n";
  // The bar is given this page's own address, with the key quoted as in the form above.
  body += bottom_bar(session, "/project/setting/" + urlquote(key));
  return page(title, body, {.msg = msg, .project = file});
}

// The full text of a value for Review, where each slot counts, unlike `value_text`, which shows
// only the first, and `preview`, which shortens. A null value reads "(not set)", so a change never
// shows a blank for it.
std::string shown_value(const Json& value) {
  if (value.is_null()) return "(not set)";
  if (!value.is_array()) return text::json_as_text(value);
  std::string text;
  for (const Json& item : value) {
    std::string shown;
    // Floating-point slots go through `shortest_number`; whole numbers, texts and other items take
    // the common conversion.
    if (item.is_number_float()) {
      shown = text::shortest_number(item.get<double>());
    } else {
      shown = text::json_as_text(item);
    }
    text += (text.empty() ? "" : ", ") + shown;
  }
  return text;
}

// Draws the staged changes as one form whose buttons differ in name: `index` drops one change,
// `selected` the ticked ones and `all` the whole list. A browser sends only the pressed button's
// name but sends ticked `drop` boxes with any of them, so the button has to decide what is
// discarded.
std::string render_review(const project::ProjectSession& session, const std::optional<std::string>& msg) {
  // One list is held for the whole page, so the count, the numbers on the buttons and the texts
  // agree with each other.
  std::shared_ptr<const project::StagedChanges> staged = session.pending();
  std::string inner;
  if (staged->empty()) {
    inner = "<p>No staged changes. Everything shown is saved.</p>\n";
    return editor_page(session, "review", inner, msg);
  }
  // With a single change its own button does everything, so the tick boxes and the buttons for
  // several changes are left out.
  const bool several = staged->size() > 1;
  inner = "<p>These changes are staged and will be written when you press Save all changes:</p>\n";
  if (several)
    inner += "<p class=\"hint\">Discard this change drops one change and returns you to the page it was staged from. To "
             "drop several at once, tick them and press Discard the ticked changes - or press Discard all.</p>\n";
  inner += "<form method=\"post\" action=\"/project/discard\">\n<ol class=\"review-list\">\n";
  // The posted number is the change's position in the staged list, counted from 0, although the
  // numbered list on the page starts at 1.
  for (std::size_t i = 0; i < staged->size(); ++i) {
    const project::StagedChange& change = (*staged)[i];
    inner += "<li><strong>" + esc(change.label) + "</strong>: from " + esc(shown_value(change.old_value)) + " to " +
             esc(shown_value(change.new_value)) + "\n<button type=\"submit\" name=\"index\" value=\"" + std::to_string(i) +
             "\" id=\"btn-discard-" + std::to_string(i) + "\">Discard this change</button>";
    if (several)
      inner += "\n<label class=\"radio-row\"><input type=\"checkbox\" name=\"drop\" value=\"" + std::to_string(i) +
               "\"> Tick to discard: " + esc(change.label) + "</label>";
    inner += "</li>\n";
  }
  inner += "</ol>\n";
  if (several)
    inner += "<button type=\"submit\" name=\"selected\" value=\"1\" id=\"btn-discard-ticked\">Discard the ticked changes</button>\n"
             "<button type=\"submit\" name=\"all\" value=\"1\" id=\"btn-discard-all\">Discard all " +
             std::to_string(staged->size()) + " staged changes</button>\n";
  inner += "</form>\n";
  return editor_page(session, "review", inner, msg);
}

std::string render_backups_tab(const project::ProjectSession& session, const std::optional<std::string>& msg) {
  std::vector<project::BackupEntry> backups = session.list_backups();
  std::string inner;
  if (backups.empty()) {
    inner = "<p>No backups yet. The first time you save a change, the version being replaced is stored here "
            "automatically.</p>\n";
    return editor_page(session, "backups", inner, msg);
  }
  inner = "<p>Every save stores the version being replaced here, newest first (the last " +
          std::to_string(session.constants().BACKUP_KEEP) +
          " are kept). Restoring swaps the project file back to that version - and the version you have now is backed "
          "up first, so a restore can itself be undone from this same page.</p>\n";
  // Counts staged changes of every kind, because a restore discards them all and not just the
  // setting changes.
  const std::size_t waiting = session.pending()->size();
  if (waiting > 0)
    inner += "<p class=\"unsaved-note\">You have " + std::to_string(waiting) + " staged change" +
             std::string(plural_s(waiting)) +
             " not saved yet. Restoring a backup discards them - they describe edits to the version being replaced.</p>\n";
  inner += "<ol class=\"review-list\">\n";
  // Each button posts the backup's name and not its position, so a backup added after the page was
  // drawn does not change what a button restores. The position serves only to give the button a
  // unique id.
  for (std::size_t i = 0; i < backups.size(); ++i)
    inner += "<li><strong>" + esc(backups[i].name) + "</strong> - holds the version last saved " +
             esc(backups[i].version_saved) + ".\n" +
             button_form("/project/backups", "Restore this version", {{"backup", backups[i].name}}, "", std::nullopt,
                          "btn-restore-" + std::to_string(i)) +
             "</li>\n";
  inner += "</ol>\n<p>The backups live in the backups folder next to your project file.</p>\n";
  return editor_page(session, "backups", inner, msg);
}

// Asks about the conflict that the session reports now, not one passed in by the caller, so a page
// reloaded after the answer finds nothing left to ask. `return_to` travels in a hidden field, so
// that the answer can lead back to where the user was.
std::string render_infill_question(const project::ProjectSession& session, std::string_view return_to,
                                   const std::optional<std::string>& msg) {
  const std::string file = project_file(session);
  std::optional<project::ProjectSession::InfillConflict> conflict = session.infill_conflict();
  // The question may already be settled, for example by an answer given in another window. The
  // page then says so and links back, and `conflict` is not touched.
  if (!conflict)
    return page("Infill question",
                "<h1>Infill question</h1>\n<p>The infill combination is fine now - nothing to answer.</p>\n<p><a href=\"" +
                    esc(return_to) + "\">Back to the editor</a></p>\n",
                {.msg = msg, .project = file});
  std::string body =
      "<h1>Question from the slicer</h1>\n<p>" + esc(capitalised(conflict->pattern)) +
      " infill pattern doesn't support 100% density.<br>Switch to rectilinear pattern?</p>\n"
      "<form method=\"post\" action=\"/project/infill-answer\">\n<input type=\"hidden\" name=\"return_to\" value=\"" +
      esc(return_to) +
      "\">\n<button type=\"submit\" name=\"answer\" value=\"yes\" class=\"primary\" id=\"btn-infill-yes\" autofocus>Yes - "
      "switch to rectilinear pattern</button>\n"
      "<button type=\"submit\" name=\"answer\" value=\"no\" id=\"btn-infill-no\">No - reset density to default non 100% "
      "value (" +
      esc(session.default_infill_density()) + ")</button>\n</form>\n<p class=\"hint\">This is the same question " +
      esc(slicer_name_of(session)) +
      " asks in this situation. Your answer is staged like any other change - nothing is written until you save.</p>\n";
  return page("Infill question - " + file, body, {.msg = msg, .project = file});
}

// The unit question for one key, worked like the infill question: the conflict is read afresh, and
// the key and the way back go along as hidden fields.
std::string render_unit_question(const project::ProjectSession& session, std::string_view key,
                                 std::string_view return_to, const std::optional<std::string>& msg) {
  const std::string file = project_file(session);
  std::optional<project::ProjectSession::UnitConflict> conflict = session.unit_conflict();
  // A conflict on another key counts as nothing to ask here, since the question and its answer
  // would otherwise name different settings. The empty case is tested first, so the key is read
  // only from a conflict that exists.
  if (!conflict || conflict->key != key)
    return page("Parameter validation",
                "<h1>Parameter validation</h1>\n<p>Nothing to clear up - the value is unambiguous.</p>\n<p><a href=\"" +
                    esc(return_to) + "\">Back to the editor</a></p>\n",
                {.msg = msg, .project = file});
  // Already escaped, so it goes into the text below as it is; escaping it again would show the
  // escapes themselves.
  const std::string v = esc(conflict->value);
  std::string body =
      "<h1>Parameter validation: " + esc(session.catalog().label_for(key)) + "</h1>\n<p>Is it " + v + "% or " + v +
      " mm?<br>YES for " + v + "%, NO for " + v +
      " mm.</p>\n<form method=\"post\" action=\"/project/unit-answer\">\n<input type=\"hidden\" name=\"key\" value=\"" +
      esc(key) + "\">\n<input type=\"hidden\" name=\"return_to\" value=\"" + esc(return_to) +
      "\">\n<button type=\"submit\" name=\"answer\" value=\"yes\" class=\"primary\" id=\"btn-unit-yes\" autofocus>Yes - it "
      "is " + v + " percent</button>\n<button type=\"submit\" name=\"answer\" value=\"no\" id=\"btn-unit-no\">No - it is " +
      v + " millimetres</button>\n</form>\n<p class=\"hint\">This is the same question " + esc(slicer_name_of(session)) +
      " asks when a large plain number lands in a field that takes millimetres or a percentage. Your answer is staged "
      "like any other change.</p>\n";
  return page("Parameter validation - " + file, body, {.msg = msg, .project = file});
}

std::string render_tab_to_come(const project::ProjectSession& session, std::string_view tab_id,
                               const std::optional<std::string>& msg) {
  // Drawn in the editor frame under its own tab id, so the other tabs stay within reach.
  return editor_page(session, tab_id,
                      "<p>This tab comes in a later version of Tolvane. Its settings are all on the All settings tab "
                      "meanwhile: <a href=\"/project/all\">All settings</a>.</p>\n",
                      msg);
}

}  // namespace tolvane::web
