// PrusaSlicer's project texts over any bytes. The first byte picks the reader:
//   even  the settings text: read and written back it is the same bytes; every value read back
//         from what join_value writes is the same value; setting a key and reading the text again
//         gives that value; the bed size, when there is one, is finite.
//   odd   the object configuration: the objects read; setting, changing and removing an override
//         on the first object leaves the text as it was; names cut to file names read again.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "prusa/config_text.hpp"
#include "prusa/model_config.hpp"

namespace {

using namespace tolvane::prusa;

void settings_text(std::string_view text) {
  ConfigText config = parse_config(text);
  FUZZ_CHECK(serialise_config(config) == text, tolvane::fuzz::printable(text));
  for (const ConfigText::Setting& setting : config.settings())
    FUZZ_CHECK(split_value(setting.key, join_value(setting.key, setting.value)) == setting.value, setting.key);
  if (auto size = bed_size(config)) FUZZ_CHECK(std::isfinite(size->first) && std::isfinite(size->second), "bed size");
  if (!config.settings().empty()) {
    const ConfigText::Setting first = config.settings().front();
    SettingValue value = split_value(first.key, first.raw + "\n;\"\\");
    config.set(first.key, value);
    ConfigText again = parse_config(serialise_config(config));
    FUZZ_CHECK(again.find(first.key) && *again.find(first.key) == value, first.key);
  }
  (void)generator_line(config.header());
}

void object_configuration(std::string_view xml) {
  std::vector<ObjectEntry> objects = object_entries(xml);
  (void)object_entries(rename_objects_to_basenames(xml));
  if (objects.empty()) return;
  try {
    const std::string set = set_object_metadata(xml, objects.front().id, "fuzz_key", "a \"<&>\" b");
    const std::string removed = set_object_metadata(set, objects.front().id, "fuzz_key", "");
    if (xml.find("fuzz_key") == std::string_view::npos)
      FUZZ_CHECK(removed == xml, tolvane::fuzz::printable(xml));
  } catch (const NoObjectBlock&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) settings_text(text);
  else object_configuration(text);
  return 0;
}
