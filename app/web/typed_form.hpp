// A form post refused for what some of its fields hold. Its page is drawn again from it instead of
// being left for a redirect: every field shows what the user typed, each refused field says why in
// its description, and an error summary at the top takes the focus and links to each refused field.
// Nothing of a refused post is staged, and nothing typed is lost.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::web {

class TypedForm {
 public:
  struct Refusal {
    std::string field;  // the field's name, as its form posts it
    std::string error;  // one plain sentence: what is wrong and what would do
  };

  // `value` is what the field posted (a checkbox "1" or "0").
  void keep(std::string field, std::string value);
  void refuse(std::string field, std::string error);

  bool refused() const { return !refusals_.empty(); }
  const std::vector<Refusal>& refusals() const { return refusals_; }
  // What the user typed into `field`, or null when the post did not carry it.
  const std::string* typed(std::string_view field) const;
  // Why `field` was refused, or null when it was not.
  const std::string* error_of(std::string_view field) const;

 private:
  std::map<std::string, std::string, std::less<>> typed_;
  std::vector<Refusal> refusals_;
};

// The id of a refused field's error line, for the field's aria-describedby.
std::string error_id(std::string_view field);
// The error line shown under a refused field's label.
std::string field_error_html(std::string_view field, std::string_view error);
// What a refused form's summary says happened and what to do again, and the prefix of the ids of
// the form's controls (a control's id is the prefix and the field's name).
struct SummaryWords {
  std::string_view outcome = "Nothing was staged";
  std::string_view retry = "apply again";
  std::string_view id_prefix = "f-";
};

// The summary at the top of a refused form's page: its heading takes the focus when the page loads,
// and it links to each refused field's control. Its heading is an h{heading_level}, one below the page part it
// stands in. Empty when nothing was refused.
std::string error_summary_html(const TypedForm& form, int heading_level, const SummaryWords& words = {});

}  // namespace tolvane::web
