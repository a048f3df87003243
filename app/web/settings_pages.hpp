// The settings editor's pages: the curated tabs, All settings with its search, the page of one
// setting, Review changes, Backups, and the two question pages that stand in for the slicer's own
// dialogs. Each is a complete page inside the editor frame (editor_frame.hpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "project/settings_catalog.hpp"

namespace tolvane::project {
class ProjectSession;
}

namespace tolvane::web {

class TypedForm;

// A value as the pages show it: a text as it is, a list's first slot.
std::string value_text(const nlohmann::ordered_json& value);

// The label of slot `i` of a list setting of `scope` ("filament", "machine", ...) that holds
// `length` slots, in a project of `filaments` filaments: "Filament 2 of 4", "Left nozzle".
std::string slot_label(std::string_view scope, std::size_t i, std::size_t length, int filaments);

// One form control for `key` holding `value`. A value with a line break is edited in a text area
// (a one-line field would lose its line breaks when posted). `field_name` defaults to the key; an
// `invalid` control is marked so (its error belongs in `described_by`).
std::string control_html(std::string_view key, std::string_view value, project::Control control, std::span<const project::Option> options,
                          std::string_view field_name = "", std::string_view described_by = "", bool invalid = false);

// The tab and the one-setting page show the values in effect, or, drawn again for a refused post
// (`typed`), what the user typed, with the refusals.
std::string render_curated_tab(const project::ProjectSession& session, const project::CatalogTab& tab,
                               const std::optional<std::string>& msg, const TypedForm* typed = nullptr);
std::string more_settings(const project::ProjectSession& session, std::string_view tab_id);
std::string setting_link(const project::ProjectSession& session, std::string_view key, bool staged);
std::string render_all_tab(const project::ProjectSession& session, std::string_view query,
                           const std::optional<std::string>& msg);
std::string render_setting_page(const project::ProjectSession& session, std::string_view key,
                                const std::optional<std::string>& msg, const TypedForm* typed = nullptr);
std::string shown_value(const nlohmann::ordered_json& value);
std::string render_review(const project::ProjectSession& session, const std::optional<std::string>& msg);
std::string render_backups_tab(const project::ProjectSession& session, const std::optional<std::string>& msg);
std::string render_infill_question(const project::ProjectSession& session, std::string_view return_to,
                                   const std::optional<std::string>& msg);
std::string render_unit_question(const project::ProjectSession& session, std::string_view key,
                                 std::string_view return_to, const std::optional<std::string>& msg);

// A tab of the editor whose own page comes in a later version of Tolvane.
std::string render_tab_to_come(const project::ProjectSession& session, std::string_view tab_id,
                               const std::optional<std::string>& msg);

}  // namespace tolvane::web
