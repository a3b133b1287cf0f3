#include "qel_exec_core/anonymizer/apply_masks_text.hpp"

#include <algorithm>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

namespace {

// A secret whose value an earlier masker already wrote as "***".
bool is_masked_secret(std::string_view span) {
  const std::size_t separator = span.find_first_of("=:");
  if (separator == std::string_view::npos) return false;
  std::string_view value = qel_base::unicode::trim(span.substr(separator + 1));
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value == "***";
}

struct TextReplacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

}  // namespace

std::vector<Span> find_spans(std::string_view text, bool skip_masked_secrets) {
  std::vector<Span> spans;
  for (const regex_pack::PatternEntry& entry : regex_pack::builtin_patterns()) {
    for (const regex_pack::MaskingRange& range : regex_pack::masking_ranges(entry.category, entry.pattern, text)) {
      if (skip_masked_secrets && entry.category == MaskCategory::Secret &&
          is_masked_secret(text.substr(range.start, range.end - range.start))) {
        continue;
      }
      spans.push_back({range.start, range.end, entry.category});
    }
  }
  return spans;
}

std::vector<Span> select_spans(std::vector<Span> spans) {
  std::ranges::stable_sort(
      spans, [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
  std::vector<Span> kept;
  for (const Span& span : spans) {
    if (kept.empty() || span.start >= kept.back().end) kept.push_back(span);
  }
  return kept;
}

std::string mask_text(const Remasker* remasker, std::string_view text) {
  std::vector<TextReplacement> replacements;
  if (remasker != nullptr) {
    if (remasker->is_failed()) return std::string(kHideText);
    for (const Remasker::Replacement& known : remasker->select(text)) {
      // A protected match stands for itself and so shields what it covers.
      std::string with = known.replacement != nullptr ? *known.replacement
                                                      : std::string(text.substr(known.start, known.end - known.start));
      replacements.push_back({known.start, known.end, std::move(with)});
    }
  }
  for (const Span& span : select_spans(find_spans(text, true))) {
    const std::string_view found = text.substr(span.start, span.end - span.start);
    replacements.push_back({span.start, span.end,
                            span.category == MaskCategory::Secret ? std::string(kSecretReplacement)
                                                                  : pseudonym::assign(span.category, found)});
  }
  if (replacements.empty()) return std::string(text);

  std::ranges::stable_sort(replacements, [](const TextReplacement& a, const TextReplacement& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  // An overlapping replacement is dropped and the earlier one grows over it.
  std::vector<TextReplacement> kept;
  for (TextReplacement& r : replacements) {
    if (!kept.empty() && r.start < kept.back().end) {
      kept.back().end = std::max(kept.back().end, r.end);
      continue;
    }
    kept.push_back(std::move(r));
  }

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const TextReplacement& r : kept) {
    out.append(text, copied, r.start - copied);
    out += r.text;
    copied = r.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace qel_exec_core::anonymizer::apply_masks
