// PrusaSlicer's INI reading and preset chains: any text gives sections whose kinds, names, keys and
// values are valid UTF-8 and keep the shapes the reader promises; a printer's facts are found
// exactly when walking its chain succeeds (unless the walk ran out of its allowance); the readers of
// the slicer's settings file take any text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "project/preset_library.hpp"
#include "prusa/ini_text.hpp"
#include "prusa/preset_chain.hpp"
#include "prusa/slicer_settings_file.hpp"
#include "text/utf8.hpp"

namespace {

bool is_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  using tolvane::fuzz::printable;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const prusa::IniText ini(text);
  for (const prusa::IniSection& section : ini.sections()) {
    FUZZ_CHECK(text::is_valid_utf8(section.kind) && text::is_valid_utf8(section.name), printable(section.name));
    FUZZ_CHECK(section.kind.find_first_of(":]\n") == std::string_view::npos, printable(section.kind));
    FUZZ_CHECK(section.name.find('\n') == std::string_view::npos, printable(section.name));
    FUZZ_CHECK(ini.find(section.kind, section.name) == &section, printable(section.name));
    for (const prusa::IniEntry& entry : section.entries) {
      FUZZ_CHECK(is_key(entry.key), printable(entry.key));
      FUZZ_CHECK(text::is_valid_utf8(entry.value) && entry.value.find('\n') == std::string_view::npos,
                 printable(entry.value));
    }
  }

  // A few printers only: each walk may go through its whole allowance.
  prusa::PrinterFactsFinder finder(ini);
  int checked = 0;
  for (const prusa::IniSection& section : ini.sections()) {
    if (section.kind != "printer" || ++checked > 4) continue;
    const bool found = finder.facts_of(section.name).has_value();
    std::string error;
    try {
      prusa::walk_chain(ini, "printer", section.name, [](const prusa::IniSection&) {});
    } catch (const project::ProfileError& failure) {
      error = failure.what();
    }
    if (error.find("too many presets") == std::string::npos)
      FUZZ_CHECK(found == error.empty(), printable(section.name) + ": " + error);
  }

  for (const auto& [id, variants] : prusa::models_in(text)) {
    FUZZ_CHECK(!id.empty() && id.find_first_of(" \t=;") == std::string::npos, printable(id));
    for (const std::string& variant : variants)
      FUZZ_CHECK(!variant.empty() && variant.find(';') == std::string::npos, printable(variant));
  }
  const std::string version = prusa::version_in(text);
  FUZZ_CHECK(version.find_first_of(" \t\r\n") == std::string::npos, printable(version));
  return 0;
}
