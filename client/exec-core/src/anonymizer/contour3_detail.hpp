// Replacement of every match of one staging pattern.
#pragma once

#include <string>
#include <string_view>

#include <qel_base/regex.hpp>
#include <qel_observability/log.hpp>

namespace qel_exec_core::anonymizer::contour3 {

// Replaces the matches of `pattern`, left to right and without overlaps, by
// what `replacement` makes of their groups; the text between them is copied.
// Where the engine gives up the step is left undone: the residual scan then
// reports the text, so a page that could not be staged is not shared.
template <class F>
std::string replace_matches(const qel_base::regex::Regex& pattern, std::string_view text, F&& replacement) {
  auto matches = pattern.captures_all(text);
  if (!matches) {
    qel_observability::warn("qel::anonymizer", "anonymizer: staging pattern gave up; step left undone",
                            {{"error", matches.error().message}});
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const qel_base::regex::Captures& captures : *matches) {
    const qel_base::regex::Match whole = captures.whole();
    out.append(text.substr(copied, whole.start - copied));
    out.append(replacement(captures));
    copied = whole.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qel_exec_core::anonymizer::contour3
