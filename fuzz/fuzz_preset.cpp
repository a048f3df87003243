// The preset JSON reader: any text either gives a JSON object or a ProfileError, and the prefix
// rule always names one of the three scopes.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "project/profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane::project;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    nlohmann::ordered_json preset = parse_preset_text(text);
    FUZZ_CHECK(preset.is_object(), "a preset that is not an object was accepted");
  } catch (const ProfileError&) {
  }
  std::string scope = scope_by_prefix(text);
  FUZZ_CHECK(scope == "process" || scope == "filament" || scope == "machine", scope);
  return 0;
}
