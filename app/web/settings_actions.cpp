#include "web/settings_actions.hpp"

#include <algorithm>
#include <cmath>

#include "project/project_session.hpp"
#include "text/join.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"
#include "web/editor_frame.hpp"
#include "web/handler.hpp"
#include "web/settings_pages.hpp"
#include "web/typed_form.hpp"

namespace tolvane::web {
namespace {

using Json = nlohmann::ordered_json;

// Browsers post every line break as CR LF (a lone CR too); the files mostly hold LF. Nothing else
// of a value is touched: a G-code template's last line break or leading blank line is part of it.
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The value a field posts in place of the text shown in it: number fields may lose surrounding
// white space (the value is a number either way), other fields only the browser's CR.
std::string as_posted(std::string_view text, project::Control control) {
  return control == project::Control::number ? normalised(text::strip_whitespace(text)) : normalised(text);
}

// Whether the posted value is the one the page showed, so that applying an unchanged page stages
// nothing and the stored text stays byte for byte.
bool unchanged(const std::string& posted, std::string_view shown, project::Control control) {
  return posted == as_posted(shown, control);
}

bool listed_as_present(const Handler& handler, std::string_view name) {
  const std::vector<std::string>& present = handler.form().values("__present");
  return std::find(present.begin(), present.end(), name) != present.end();
}

// The posted value of a field, or nothing when the form did not carry it (a checkbox that the
// form drew counts as "0" when unticked).
std::optional<std::string> posted_value(const Handler& handler, std::string_view name, project::Control control) {
  if (control == project::Control::checkbox) {
    if (!listed_as_present(handler, name)) return std::nullopt;
    return handler.form().has(name) ? "1" : "0";
  }
  std::optional<std::string> value = handler.form().first(name);
  if (!value) return std::nullopt;
  return as_posted(*value, control);
}

// Whether the setting may hold a percentage: its field's unit names one, it shows one now, or it
// takes either millimetres or a percentage.
bool takes_percent(const project::SettingsCatalog& catalog, std::string_view key, std::string_view shown) {
  const project::CatalogEntry* entry = catalog.curated_entry(key);
  if (entry && entry->unit && entry->unit->find('%') != std::string_view::npos) return true;
  return text::strip_whitespace(shown).ends_with('%') || catalog.mm_or_percent_keys().contains(key);
}

// Why `posted` cannot replace `shown` in the field of `key`, or nothing when it can. A number field
// must hold a number; so must a text field where the slicer stored one (a list slot, a setting
// without a field of its own), since the slicer reads it as a number and "nan" would reach the
// printer as one.
std::optional<std::string> number_refusal(const project::SettingsCatalog& catalog, std::string_view label,
                                          std::string_view key, std::string_view shown, const std::string& posted,
                                          project::Control control) {
  const bool numeric =
      control == project::Control::number || (control == project::Control::text && text::is_plain_number(shown, true));
  if (!numeric) return std::nullopt;
  const bool percent = takes_percent(catalog, key, shown);
  if (text::is_plain_number(posted, percent)) return std::nullopt;
  return std::string(label) + " needs a number, such as 0.2" + (percent ? " or 15%" : "") + " - \"" + posted +
         "\" is not one.";
}

}  // namespace

std::string staged_msg(std::size_t staged, const project::ProjectSession& session, bool advice) {
  const std::size_t total = session.pending()->size();
  if (staged == 0) {
    std::string message = "Nothing changed on this tab. ";
    if (total != 0) message += std::to_string(total) + " change(s) still staged.";
    return message;
  }
  std::string message = std::to_string(staged) + " change(s) staged. " + std::to_string(total) +
                        " in total waiting - review and save when ready.";
  if (advice)
    for (const std::string& line : session.advice()) message += " " + line;
  return message;
}

void staged_redirect(Handler& handler, const project::ProjectSession& session, std::string_view target,
                      std::size_t staged) {
  if (staged > 0) {
    if (std::optional<project::ProjectSession::UnitConflict> unit = session.unit_conflict()) {
      handler.redirect("/project/unit-question?key=" + urlquote(unit->key) + "&return_to=" + urlquote(target),
                        staged_msg(staged, session, false));
      return;
    }
    if (session.infill_conflict()) {
      handler.redirect("/project/infill-question?return_to=" + urlquote(target), staged_msg(staged, session, false));
      return;
    }
  }
  handler.redirect(target, staged_msg(staged, session, true));
}

void post_curated(Handler& handler, project::ProjectSession& session, const project::CatalogTab& tab) {
  std::shared_ptr<const project::LoadedProject> project = session.loaded();
  const std::string target = "/project/" + std::string(tab.id);
  // Every field is checked before anything is staged, so a typing slip stages nothing at all.
  struct Posted {
    std::string key;
    std::string value;
    bool list;
  };
  std::vector<Posted> posted;
  TypedForm typed;
  for (const project::CatalogEntry& entry : tab.entries) {
    auto saved = project->settings.find(entry.key);
    if (saved == project->settings.end()) continue;
    const std::string key(entry.key);
    Json effective = session.effective_setting(key);
    project::ControlChoice choice = session.catalog().control_for(key, value_text(effective));
    std::optional<std::string> value = posted_value(handler, key, choice.control);
    if (!value) continue;  // not on the form: left alone
    typed.keep(key, *value);
    // Only what the user changed on the page counts; re-applying an unchanged tab stages nothing.
    if (unchanged(*value, value_text(effective), choice.control)) continue;
    if (std::optional<std::string> refusal =
            number_refusal(session.catalog(), entry.label, key, value_text(effective), *value, choice.control)) {
      typed.refuse(key, std::move(*refusal));
      continue;
    }
    posted.push_back({key, *value, saved->is_array()});
  }
  if (typed.refused()) {
    handler.send_html(render_curated_tab(session, tab, std::nullopt, &typed));
    return;
  }
  std::size_t staged = 0;
  for (const Posted& field : posted) {
    Json value = field.value;
    if (field.list) value = Json(Json::array_t(project->settings[field.key].size(), Json(field.value)));
    if (session.stage_setting(field.key, value)) ++staged;
  }
  staged_redirect(handler, session, target, staged);
}

void post_setting(Handler& handler, project::ProjectSession& session, std::string_view key) {
  std::shared_ptr<const project::LoadedProject> project = session.loaded();
  auto saved = project->settings.find(key);
  if (saved == project->settings.end()) {
    handler.redirect("/project/all", "No setting named " + std::string(key) + ".");
    return;
  }
  const std::string target = "/project/setting/" + urlquote(key);
  const Json effective = session.effective_setting(key);
  bool changed = false;
  if (saved->is_array()) {
    // Slot by slot against the value the page showed: a slot posted as it was shown, or not posted,
    // keeps its text byte for byte, and re-applying the page as drawn changes nothing (and keeps a
    // staged change where it is).
    const Json& shown = effective.is_array() && effective.size() == saved->size() ? effective : *saved;
    const std::string scope = session.scope_of(key);
    Json list = Json::array();
    bool differs = false;
    TypedForm typed;
    for (std::size_t i = 0; i < saved->size(); ++i) {
      const std::string was = value_text(shown[i]);
      const std::string field = std::string(key) + "__" + std::to_string(i);
      std::optional<std::string> slot = handler.form().first(field);
      std::string value = slot ? as_posted(*slot, project::Control::text) : std::string();
      if (slot) typed.keep(field, value);
      if (slot && !unchanged(value, was, project::Control::text)) {
        // "Nozzle temperature, Filament 2 of 2": brackets would be read out as "left paren".
        const std::string label = std::string(session.catalog().label_for(key)) + ", " +
                                  slot_label(scope, i, saved->size(), session.filament_count());
        if (std::optional<std::string> refusal =
                number_refusal(session.catalog(), label, key, was, value, project::Control::text))
          typed.refuse(field, std::move(*refusal));
        list.push_back(std::move(value));
        differs = true;
      } else {
        list.push_back(was);
      }
    }
    if (typed.refused()) {
      handler.send_html(render_setting_page(session, key, std::nullopt, &typed));
      return;
    }
    if (differs) changed = session.stage_setting(key, list);
  } else {
    project::ControlChoice choice = session.catalog().control_for(key, value_text(*saved));
    std::optional<std::string> value;
    if (choice.control == project::Control::checkbox && listed_as_present(handler, key))
      value = handler.form().has(key) ? "1" : "0";
    else
      if (std::optional<std::string> typed = handler.form().first(key)) value = as_posted(*typed, choice.control);
    if (value && !unchanged(*value, value_text(effective), choice.control)) {
      if (std::optional<std::string> refusal = number_refusal(session.catalog(), session.catalog().label_for(key), key,
                                                               value_text(effective), *value, choice.control)) {
        TypedForm typed;
        typed.keep(std::string(key), *value);
        typed.refuse(std::string(key), std::move(*refusal));
        handler.send_html(render_setting_page(session, key, std::nullopt, &typed));
        return;
      }
      changed = session.stage_setting(key, *value);
    }
  }
  if (!changed) {
    handler.redirect(target, std::string(key) + " is unchanged.");
    return;
  }
  staged_redirect(handler, session, target, 1);
}

void post_discard(Handler& handler, project::ProjectSession& session) {
  const std::string review = "/project/review";
  if (handler.form().has("all")) {
    std::shared_ptr<const project::StagedChanges> staged = session.pending();
    if (staged->empty()) {
      handler.redirect(review, "Nothing is staged - nothing to discard.");
      return;
    }
    std::vector<std::string> labels = session.discard_all();
    handler.redirect(review, "All " + std::to_string(labels.size()) + " staged change" +
                                  std::string(plural_s(labels.size())) + " discarded: " + text::join(labels, "; ") +
                                  ". Nothing is waiting now.");
    return;
  }
  if (handler.form().has("selected")) {
    std::vector<std::size_t> ticked;
    for (const std::string& value : handler.form().values("drop"))
      if (std::optional<std::size_t> index = text::whole_number(value.substr(0, value.find_last_not_of(' ') + 1)))
        ticked.push_back(*index);
    std::vector<std::string> labels = session.discard_many(ticked);
    if (labels.empty()) {
      handler.redirect(review, "No change was ticked. Tick the changes to drop, then press the button again - or use "
                                "Discard all.");
      return;
    }
    const std::size_t left = session.pending()->size();
    handler.redirect(review, "Discarded " + std::to_string(labels.size()) + ": " + text::join(labels, "; ") + ". " +
                                  (left ? std::to_string(left) + " change(s) still staged." : "Nothing is waiting now."));
    return;
  }
  std::optional<std::size_t> index = text::whole_number(handler.field("index"));
  std::optional<project::StagedChange> removed = index ? session.discard_pending(*index) : std::nullopt;
  if (!removed) {
    handler.redirect(review, "That change is no longer staged.");
    return;
  }
  if (!removed->source.starts_with("/project/")) {
    handler.redirect(review, "Discarded: " + removed->label + ".");
    return;
  }
  std::string_view page = std::string_view(removed->source).substr(9);
  std::optional<std::string_view> name = editor_tab_name(page);
  if (page == "flushing") name = "Flushing and prime tower";
  handler.redirect(location_or(removed->source, review),
                    "Discarded: " + removed->label + ". " +
                        (name ? "You are back on the " + std::string(*name) + " tab." : "You are back on the page it came from."));
}

void post_infill_answer(Handler& handler, project::ProjectSession& session) {
  const std::string back = editor_location_or(handler.field("return_to"), "/project/strength");
  if (!session.infill_conflict()) {
    handler.redirect(back, "The infill combination is fine now - nothing changed.");
    return;
  }
  const project::SessionConstants& constants = session.constants();
  std::string message;
  if (handler.field("answer") == "yes") {
    session.stage_setting(constants.PATTERN_KEY, std::string(constants.SOLID_PATTERN));
    message = "Infill pattern switched to rectilinear (" + std::string(constants.SOLID_PATTERN) + ") - staged.";
  } else {
    std::string density = session.default_infill_density();
    session.stage_setting(constants.DENSITY_KEY, density);
    message = "Infill density reset to " + density + " - staged.";
  }
  handler.redirect(back, message + " " + std::to_string(session.pending()->size()) +
                              " change(s) waiting - review and save when ready.");
}

void post_unit_answer(Handler& handler, project::ProjectSession& session) {
  const std::string back = editor_location_or(handler.field("return_to"), "/project/quality");
  const std::string key = handler.field("key");
  std::optional<std::string> value = session.answer_unit(key, handler.field("answer") == "yes");
  if (!value) {
    handler.redirect(back, "That change is no longer staged - nothing to clear up.");
    return;
  }
  handler.redirect(back, key + " staged as " + *value + ". " + std::to_string(session.pending()->size()) +
                              " change(s) waiting - review and save when ready.");
}

}  // namespace tolvane::web
