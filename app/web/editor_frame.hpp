// The frame every page of the project editor shares: the heading naming the file and the tab, the
// project summary, the staged-change note, the editor's tab list, the notices about the file and
// the slicer's rules, and the bottom bar with Review, Save, Slice and send, and Close.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::project {
class ProjectSession;
}

namespace tolvane::web {

struct EditorTab {
  std::string_view id;
  std::string_view name;
};

// The editor's tabs in navigation order.
inline constexpr std::array<EditorTab, 11> EDITOR_TABS = {{
    {"quality", "Quality"},
    {"strength", "Strength"},
    {"support", "Support"},
    {"speed", "Speed"},
    {"adhesion", "Adhesion"},
    {"others", "Others"},
    {"filaments", "Filaments"},
    {"presets", "Printer and presets"},
    {"placement", "Placement"},
    {"all", "All settings"},
    {"backups", "Backups"},
}};

// The tab's name, or nothing for an id that is not a tab.
std::optional<std::string_view> editor_tab_name(std::string_view id);

// "s" unless n is 1.
std::string_view plural_s(std::size_t n);

std::string tab_nav(std::string_view active);
std::string bottom_bar(const project::ProjectSession& session, std::string_view return_to = "/project/review");
std::string stale_html(const project::ProjectSession& session, std::string_view active_tab);
std::string structure_html(const project::ProjectSession& session);
std::string advice_html(const project::ProjectSession& session, std::string_view active_tab);

// The complete page of one tab: `inner` is the tab's own content.
std::string editor_page(const project::ProjectSession& session, std::string_view active_tab, std::string_view inner,
                         const std::optional<std::string>& msg, bool wide = false,
                         const std::vector<std::string>& scripts = {});

// The slicer's name for sentences, "the slicer" when the session has none.
std::string slicer_name_of(const project::ProjectSession& session);

}  // namespace tolvane::web
