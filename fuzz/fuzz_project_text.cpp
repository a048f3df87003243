// The text scanners over project files: the build-item pattern, transform numbers, object names and
// metadata. The whole input stands for a model or model-settings text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "project/project_text.hpp"

namespace {

using namespace tolvane::project;
using tolvane::fuzz::printable;

// Compares addresses, not characters, so a part passes only when it is a view into the buffer of
// the whole; equal text copied elsewhere fails. An empty part right at the end passes.
bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_items(std::string_view text) {
  std::vector<ItemMatch> items = find_item_tags(text);
  for (const ItemMatch& item : items) {
    FUZZ_CHECK(inside(item.whole, text) && inside(item.object_id, item.whole) && inside(item.transform, item.whole),
               "a match points outside its text");
    FUZZ_CHECK(item.whole.substr(0, 5) == "<item" && item.whole.back() == '>', printable(item.whole));
    FUZZ_CHECK(!item.object_id.empty() && item.object_id.find_first_not_of("0123456789") == std::string_view::npos,
               printable(item.object_id));
    // The first '>' has to be the last character, so a match can't run on into a second tag.
    FUZZ_CHECK(!item.transform.empty() && item.whole.find('>') == item.whole.size() - 1, printable(item.whole));
  }
  if (items.empty()) return;
  // Rewriting with unchanged numbers keeps every item recognised, in the same order.
  std::string id(items.front().object_id);
  std::string rewritten;
  try {
    rewritten = rewrite_item_transforms(text, id, [](std::vector<double> numbers) { return numbers; });
  } catch (const NumberError&) {
    return;
  } catch (const std::invalid_argument&) {
    return;  // a number too large to be finite once read ("1e999")
  }
  // Numbers may be spelled differently after the rewrite, so the ids are compared, not the text.
  // The counts are checked first because the loop uses positions in the old list to index the new
  // one.
  std::vector<ItemMatch> again = find_item_tags(rewritten);
  FUZZ_CHECK(again.size() == items.size(), "a rewrite changed the number of items");
  for (std::size_t i = 0; i < items.size(); ++i) FUZZ_CHECK(again[i].object_id == items[i].object_id, "ids moved");
}

void check_settings_scanners(std::string_view text) {
  for (const auto& [id, name] : object_names(text)) {
    FUZZ_CHECK(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos, printable(id));
    (void)name;
  }
  for (const ObjectBlock& block : object_blocks(text))
    FUZZ_CHECK(inside(block.tag, text) && inside(block.body, text), "a block points outside its text");
  // The value is held to its own tag, a tighter bound than the whole text.
  for (const MetadataMatch& match : find_metadata(text, "name"))
    FUZZ_CHECK(inside(match.tag, text) && inside(match.value, match.tag), "metadata points outside its tag");
  // Any input has to survive, even one that already looks escaped: "&amp;" must come back as those
  // five characters, not as "&".
  std::string escaped = escape_attribute(text);
  FUZZ_CHECK(unescape_attribute(escaped) == text, "escaping does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_items(text);
  check_settings_scanners(text);
  // The items themselves are discarded; the call only has to finish or throw NumberError. An
  // exception of an unrelated type leaves this function and ends the run.
  try {
    for (const auto& item : find_items(text)) (void)item;
  } catch (const NumberError&) {
  }
  return 0;
}
