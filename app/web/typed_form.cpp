/*
 * Collects what a refused post held and turns its refusals into HTML. Values are kept and fields
 * refused first; the page then looks both up by field name, and the summary walks the refusals in
 * the order they were added. The ids tie the parts together: error_id for an error line, the
 * prefix and field name for a control.
 */
#include "web/typed_form.hpp"

#include <algorithm>

#include "web/page_shell.hpp"

namespace tolvane::web {

// A second value for the same field replaces the first, whereas refuse appends.
void TypedForm::keep(std::string field, std::string value) { typed_.insert_or_assign(std::move(field), std::move(value)); }

void TypedForm::refuse(std::string field, std::string error) { refusals_.push_back({std::move(field), std::move(error)}); }

const std::string* TypedForm::typed(std::string_view field) const {
  auto found = typed_.find(field);
  return found == typed_.end() ? nullptr : &found->second;
}

const std::string* TypedForm::error_of(std::string_view field) const {
  // A field refused twice shows its first error here, while the summary lists both. The pointer
  // returned aims into the vector, so a later refuse may invalidate it.
  auto found = std::find_if(refusals_.begin(), refusals_.end(), [&](const Refusal& refusal) { return refusal.field == field; });
  return found == refusals_.end() ? nullptr : &found->error;
}

std::string error_id(std::string_view field) { return "e-" + std::string(field); }

std::string field_error_html(std::string_view field, std::string_view error) {
  return "<p class=\"field-error\" id=\"" + esc(error_id(field)) + "\">Error: " + esc(error) + "</p>\n";
}

std::string error_summary_html(const TypedForm& form, int heading_level, const SummaryWords& words) {
  if (!form.refused()) return "";
  const std::size_t count = form.refusals().size();
  const std::string h = "h" + std::to_string(heading_level);
  // The heading takes the focus, not the section: a screen reader reads a focused heading's words,
  // where a focused section was announced as "region" alone and its heading never read.
  std::string html = "<section class=\"error-summary\" id=\"error-summary\" aria-labelledby=\"error-summary-heading\">\n<" +
                     h + " id=\"error-summary-heading\" tabindex=\"-1\" data-focus-on-load>" + std::string(words.outcome) + ": " +
                     std::string(count == 1 ? "one field needs" : std::to_string(count) + " fields need") +
                     " a fix</" + h + ">\n<p>Everything you typed is still in the form. Fix " +
                     (count == 1 ? "this field" : "these fields") + ", then " + std::string(words.retry) + ".</p>\n<ul>\n";
  // With the default prefix, a refusal of "width" links to "#f-width".
  for (const TypedForm::Refusal& refusal : form.refusals())
    html += "<li><a href=\"#" + esc(std::string(words.id_prefix) + refusal.field) + "\">" + esc(refusal.error) + "</a></li>\n";
  return html + "</ul>\n</section>\n";
}

}  // namespace tolvane::web
