/*
 * Finds secrets in a text and tells whether a page id carries one. Spans from two sources, values
 * found by password forms and the registry's stored secrets, are merged into one sorted list that
 * the public functions share. A search that fails is never read as "no secret": it gives no text,
 * or the answer true.
 */
#include "qel_exec_wiki/wiki/page_id_secrets.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_exec_wiki::wiki::page_id_secrets {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Every occurrence of each stored secret, in any letter case; ASCII case
// folding keeps the offsets of the text.
void add_stored(std::string_view text, std::vector<Span>& spans) {
  const auto lowered = [](std::string_view in) {
    std::string out(in);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  const std::string haystack = lowered(text);
  for (const auto& secret : qel_exec_core::anonymizer::adapter_log_mask::registry().secret_pairs()) {
    const std::string needle = lowered(secret.real_value);
    if (needle.empty()) continue;
    // Stepping by one byte finds overlapping occurrences too: "aa" in "aaa" gives 0-2 and 1-3.
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
      spans.emplace_back(at, at + needle.size());
    }
  }
}

// The spans are sorted by start but may overlap or repeat, as both sources can find the same
// value.
std::optional<std::vector<Span>> secret_spans(std::string_view text) {
  auto values = qel_observability::password_forms::find_values(text);
  if (!values) return std::nullopt;
  std::vector<Span> spans;
  for (const auto& value : *values) spans.emplace_back(value.start, value.end);
  add_stored(text, spans);
  std::ranges::sort(spans);
  return spans;
}

}  // namespace

std::optional<std::string> without_secrets(std::string_view text) {
  const auto spans = secret_spans(text);
  if (!spans) return std::nullopt;
  std::string kept;
  std::size_t from = 0;
  for (const auto& [start, end] : *spans) {
    if (start > from) kept.append(text.substr(from, start - from));
    // The maximum keeps a span nested in an earlier one from moving back: for 2-9 and 4-6, the
    // copy resumes at 9, not at 6.
    from = std::max(from, end);
  }
  if (from < text.size()) kept.append(text.substr(from));
  return kept;
}

bool holds_secret(std::string_view text) {
  const auto spans = secret_spans(text);
  return !spans || !spans->empty();
}

bool id_holds_secret_of(std::string_view page_id, std::string_view concept_id) {
  if (holds_secret(page_id)) return true;
  const auto spans = secret_spans(concept_id);
  if (!spans) return true;
  // An id holds a concept's secret in slug form, which a search for the raw value can miss: "Ab.9"
  // stands there as "ab_9".
  return std::ranges::any_of(*spans, [&](const Span& span) {
    const std::string slugged = page_write::slug_of(concept_id.substr(span.first, span.second - span.first));
    return !slugged.empty() && page_id.find(slugged) != std::string_view::npos;
  });
}

}  // namespace qel_exec_wiki::wiki::page_id_secrets
