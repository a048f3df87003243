// The pages outside the project editor that every user meets: the home page the program opens on,
// the page to open a project file and the Diagnostics page. (The Settings page is setup_page.hpp.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stores/config_store.hpp"

namespace tolvane::web {

// (full path, display line) of one project file.
using FileEntry = std::pair<std::string, std::string>;

// The recent projects that still exist, newest first: "{file name} - last saved {modified}".
std::vector<FileEntry> recent_entries(const stores::Config& config);
// The ".3mf" files of the projects folder (not the command-line tool's backups), newest first:
// "{file name} - saved {modified}". None when the folder does not exist.
std::vector<FileEntry> folder_entries(const stores::Config& config);

// `coffee`: the support dialog is due; `printer`: the slicer has a network printer module;
// `control`: that module can control the printer.
std::string render_home(const stores::Config& config, const std::vector<FileEntry>& recents,
                        const std::optional<std::string>& msg, const std::string& slicer_name, bool coffee,
                        bool printer, bool control);
std::string render_files(const std::string& projects_dir, const std::vector<FileEntry>& files,
                         const std::optional<std::string>& msg);
// `entries_text`: the last lines of the log.
std::string render_diagnostics(const std::string& entries_text, const std::filesystem::path& log_path,
                               const std::optional<std::string>& msg);

}  // namespace tolvane::web
