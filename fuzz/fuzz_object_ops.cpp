// The object operations on arbitrary project texts: every operation gives a result or a
// ProjectError, never a crash or a hang. The input is four texts separated by NUL bytes (the main
// model, the model settings, one mesh sub-file, the relationships) after a first byte that picks
// the object id and the counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "project/object_ops.hpp"
#include "project/project_facts.hpp"
#include "project_error.hpp"

namespace {

using namespace tolvane::project;
using tolvane::ProjectError;

std::vector<std::string_view> split_parts(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  parts.resize(count);
  return parts;
}

template <class Operation>
void tolerate(Operation operation) {
  try {
    operation();
  } catch (const ProjectError&) {
    // Damage told in words is the expected answer to most inputs.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned picks = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> parts = split_parts(input, 4);
  const std::string objectid = std::to_string(1 + (picks & 7));
  const std::string plate_id = std::to_string(1 + ((picks >> 3) & 3));
  const int count = 1 + static_cast<int>((picks >> 5) & 3);

  tolvane::zip::ZipEntries entries;
  entries.set("3D/Objects/object_1.model", std::string(parts[2]));
  entries.set(std::string(MODEL_RELS_ENTRY), std::string(parts[3]));
  const ProjectTriple triple(entries, std::string(parts[0]), std::string(parts[1]));
  auto name = [](int k) { return "copy <" + std::to_string(k) + "> & \"more\""; };

  const std::int64_t highest = max_object_id(triple);
  tolerate([&] {
    CopyResult copied = copy_bambu(triple, triple, objectid, count, plate_id, name);
    FUZZ_CHECK(copied.new_ids.size() == static_cast<std::size_t>(count), "one id per copy");
    for (const std::string& id : copied.new_ids) FUZZ_CHECK(std::stoll(id) > highest, "a copy reused an id");
    FUZZ_CHECK(max_object_id(copied.triple) >= highest, "a copy lowered the highest id");
  });
  tolerate([&] { remove_bambu(triple, objectid); });
  tolerate([&] { copy_prusa(triple, triple, objectid, count, name); });
  tolerate([&] { remove_prusa(triple, objectid); });
  tolerate([&] {
    const std::size_t before = read_plates(triple.ms_xml).size();
    NewPlate added = add_plate_bambu(triple.ms_xml);
    FUZZ_CHECK(read_plates(added.ms_xml).size() >= before, "adding a plate lost one");
  });
  tolerate([&] {
    auto records = [](std::string_view text) {
      std::size_t found = 0;
      for (std::size_t at = text.find("<model_instance>"); at != std::string_view::npos;
           at = text.find("<model_instance>", at + 1))
        ++found;
      return found;
    };
    std::string moved = move_instance_bambu(triple.ms_xml, objectid, plate_id);
    FUZZ_CHECK(records(moved) == records(triple.ms_xml), "a membership move lost or made a record");
  });
  tolerate([&] { set_item_translation(triple.model_xml, objectid, 10.5, -20.25, 3.0); });
  tolerate([&] { shift_item(triple.model_xml, objectid, 1e300, -1e300); });
  return 0;
}
