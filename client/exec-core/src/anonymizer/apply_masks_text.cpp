#include "qel_exec_core/anonymizer/apply_masks_text.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"
#include "regex_pack_inn.hpp"
#include "regex_pack_rules.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

namespace {

// A secret whose value an earlier masker already wrote as "***": the span
// is the value alone where the pattern names its key, else the key too.
bool is_masked_secret(std::string_view span) {
  const std::size_t separator = span.find_first_of("=:");
  std::string_view value = qel_base::unicode::trim(separator == std::string_view::npos ? span : span.substr(separator + 1));
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value == "***";
}

bool digit_at(std::string_view text, std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }

// The digit runs of the text's references, whose times it may also quote
// on their own.
std::set<std::string_view> reference_parts(std::string_view text) {
  std::set<std::string_view> parts;
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    if (at == 0 || !digit_at(text, at - 1) || !digit_at(text, at + 1)) continue;
    std::size_t start = at;
    while (start > 0 && digit_at(text, start - 1)) --start;
    parts.insert(text.substr(start, at - start));
    parts.insert(text.substr(at + 1, regex_pack::digit_run_end(text, at + 1) - at - 1));
  }
  return parts;
}

// An INN span that is a reference's part, or a Unix time its reference holds,
// unless a document keyword names it an INN.
bool reference_not_inn(std::string_view text, const Span& span, const std::set<std::string_view>& parts) {
  if (regex_pack::document_keyword_before(text, span.start)) return false;
  const std::string_view digits = text.substr(span.start, span.end - span.start);
  return regex_pack::joined_by_colon(text, span.start, span.end) || (regex_pack::reads_like_unix_time(digits) && parts.contains(digits));
}

void drop_reference_parts(std::string_view text, std::vector<Span>& spans) {
  const auto inn = [](const Span& span) { return span.category == MaskCategory::Inn; };
  if (std::ranges::none_of(spans, inn)) return;
  const std::set<std::string_view> parts = reference_parts(text);
  std::erase_if(spans, [&](const Span& span) { return inn(span) && reference_not_inn(text, span, parts); });
}

struct TextReplacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  bool span = false;  // a found span's, not a known value's
};

}  // namespace

std::vector<Span> find_spans(std::string_view text, bool skip_masked_secrets) {
  std::vector<Span> spans;
  for (const regex_pack::PatternEntry& entry : regex_pack::builtin_patterns()) {
    for (const regex_pack::MaskingRange& range : regex_pack::masking_ranges(entry.category, entry.pattern, text)) {
      // What a search that gave up left unknown is hidden as a secret, never recorded.
      if (range.gave_up) {
        spans.push_back({range.start, range.end, MaskCategory::Secret});
        continue;
      }
      if (skip_masked_secrets && entry.category == MaskCategory::Secret &&
          is_masked_secret(text.substr(range.start, range.end - range.start))) {
        continue;
      }
      spans.push_back({range.start, range.end, entry.category});
    }
  }
  drop_reference_parts(text, spans);
  // A rule span the pack found already (an ASCII e-mail address) is not listed twice.
  std::vector<Span> rules;
  find_text_rule_spans(text, rules);
  if (!rules.empty()) {
    std::set<std::pair<std::size_t, std::size_t>> found;
    for (const Span& span : spans) found.emplace(span.start, span.end);
    for (const Span& span : rules) {
      if (!found.contains({span.start, span.end})) spans.push_back(span);
    }
  }
  return spans;
}

namespace {

bool is_secret_span(const Span& span) { return span.category == MaskCategory::Secret; }

using Range = std::pair<std::size_t, std::size_t>;
using Ranges = std::vector<Range>;

// The ranges in order, those that overlap or touch joined.
Ranges joined_ranges(Ranges ranges) {
  std::ranges::sort(ranges);
  Ranges out;
  for (const auto& [start, end] : ranges) {
    if (!out.empty() && start <= out.back().second) {
      out.back().second = std::max(out.back().second, end);
    } else {
      out.emplace_back(start, end);
    }
  }
  return out;
}

// A secret's span wins over every other category's span it overlaps: a
// URL's password with "@host" after it is no e-mail address, nor is any
// part of a secret a value of its own, which a pseudonym or a mapping row
// would hold.
void drop_spans_over(const Ranges& secrets, std::vector<Span>& spans) {
  if (secrets.empty()) return;
  std::erase_if(spans, [&](const Span& span) {
    if (is_secret_span(span)) return false;
    // The first secret ending after the span's start overlaps it if it starts before its end.
    const auto it = std::ranges::upper_bound(secrets, span.start, {}, &std::pair<std::size_t, std::size_t>::second);
    return it != secrets.end() && it->first < span.end;
  });
}

void drop_spans_over_secrets(std::vector<Span>& spans) {
  Ranges secrets;
  for (const Span& span : spans) {
    if (is_secret_span(span)) secrets.emplace_back(span.start, span.end);
  }
  drop_spans_over(joined_ranges(std::move(secrets)), spans);
}

}  // namespace

std::vector<Span> select_spans(std::vector<Span> spans) {
  // Of two alike, a secret's: a string's content the secret rule hides
  // (its quotes kept) may also read as a phone or an address, never kept
  // as one.
  const auto before = [](const Span& a, const Span& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.category == MaskCategory::Secret && b.category != MaskCategory::Secret;
  };
  std::ranges::stable_sort(spans, before);
  drop_spans_over_secrets(spans);
  std::vector<Span> kept;
  for (const Span& span : spans) {
    if (kept.empty() || span.start >= kept.back().end) {
      kept.push_back(span);
    } else if (span.category == MaskCategory::Secret && span.end > kept.back().end) {
      // No part of a secret (nor of what a search gave up on) stays visible:
      // what reaches past the kept span is hidden on its own.
      kept.push_back({kept.back().end, span.end, MaskCategory::Secret});
    }
  }
  return kept;
}

std::vector<Span> find_secret_spans(std::string_view text) {
  std::vector<Span> spans;
  for (const regex_pack::MaskingRange& range :
       regex_pack::masking_ranges(MaskCategory::Secret, regex_pack::SECRET, text)) {
    spans.push_back({range.start, range.end, MaskCategory::Secret});
  }
  // A form's login stands beside the password it names: a text no
  // password was found in is not searched for one.
  std::vector<Span> logins;
  find_url_login_spans(text, logins);
  if (!spans.empty()) find_form_login_spans(text, logins);
  if (logins.empty()) return spans;
  spans.insert(spans.end(), logins.begin(), logins.end());
  return select_spans(std::move(spans));
}

namespace {

void add_text_login_pairs(std::string_view text, Logins which, std::set<std::string, std::less<>>& seen,
                          std::vector<RemaskPair>& pairs) {
  std::vector<Span> logins;
  if (text.find("://") != std::string_view::npos) find_url_login_spans(text, logins);
  if (which == Logins::OfUrlsAndForms) find_form_login_spans(text, logins);
  for (const Span& login : logins) {
    // What a search that gave up hid is no login.
    if (login.category != MaskCategory::User) continue;
    const std::string_view value = text.substr(login.start, login.end - login.start);
    if (!seen.emplace(value).second) continue;
    pairs.push_back({.pseudonym = pseudonym::assign(login.category, value),
                     .real_value = std::string(value),
                     .login_places_only = hides_in_login_places_only(value, login.category, FindingSource::Freetext)});
  }
}

void add_url_login_pairs(const nlohmann::json& value, Logins which, std::set<std::string, std::less<>>& seen,
                         std::vector<RemaskPair>& pairs) {
  if (value.is_string()) return add_text_login_pairs(value.get_ref<const std::string&>(), which, seen, pairs);
  if (value.is_array()) {
    for (const nlohmann::json& item : value) add_url_login_pairs(item, which, seen, pairs);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      add_text_login_pairs(key, which, seen, pairs);
      add_url_login_pairs(item, which, seen, pairs);
    }
  }
}

void add_known(const Remasker& remasker, std::string_view text, const echo_shield::EchoShield* echoes,
               Figures figures, std::vector<TextReplacement>& out) {
  std::optional<echo_shield::EchoShield::Scan> echoed;
  if (echoes != nullptr) echoed.emplace(*echoes, text);
  for (const Remasker::Replacement& known : remasker.select(text)) {
    // A protected match, a value the service's echo keeps, and a known
    // taxpayer number among the program's own figures stand for themselves
    // and so shield what they cover.
    const bool kept = known.replacement == nullptr || (known.taxpayer_number && figures == Figures::Own) ||
                      (echoed && echoed->keeps(known.start, known.end, *known.replacement));
    std::string with = kept ? std::string(text.substr(known.start, known.end - known.start)) : *known.replacement;
    out.push_back({known.start, known.end, std::move(with)});
  }
}

// The spans but those a known value overlaps, which it wins over as a
// secret's span does (a stored secret before "@host" is no e-mail address,
// nor is a known login before its host): the known values go first, as
// in a result's walk.
std::vector<Span> spans_beside_known(std::string_view text, const std::vector<Span>& spans,
                                     const std::vector<TextReplacement>& known) {
  Ranges replaced;
  for (const TextReplacement& r : known) {
    if (r.text != text.substr(r.start, r.end - r.start)) replaced.emplace_back(r.start, r.end);
  }
  if (replaced.empty() || spans.empty()) return spans;
  std::vector<Span> out = spans;
  drop_spans_over(joined_ranges(std::move(replaced)), out);
  return out;
}

// How far around a hidden secret its neighbours are read again: longer than
// any value standing beside it, escaped.
constexpr std::size_t kBesideSpan = 1024;

// The known values that stand whole right beside a secret's placeholder in
// `out` (at `placed`, in order) once it is hidden, as the service reads the text
// in every reading ("…[скрыто: секрет]\u0073rv-1c-01"): each is replaced
// too; nothing else changes.
std::string with_known_beside(std::span<const Remasker* const> remaskers, std::string out,
                              const Ranges& placed, const echo_shield::EchoShield* echoes, Figures figures) {
  std::vector<TextReplacement> beside;
  for (std::size_t first = 0; first < placed.size();) {
    const std::size_t from = placed[first].first > kBesideSpan ? placed[first].first - kBesideSpan : 0;
    std::size_t last = first;
    while (last + 1 < placed.size() && placed[last + 1].first < placed[last].second + 2 * kBesideSpan) ++last;
    const std::size_t to = std::min(out.size(), placed[last].second + kBesideSpan);
    const std::string_view window = std::string_view(out).substr(from, to - from);
    std::vector<TextReplacement> found;
    for (const Remasker* remasker : remaskers) {
      if (remasker != nullptr) add_known(*remasker, window, echoes, figures, found);
    }
    for (TextReplacement& r : found) {
      r.start += from;
      r.end += from;
      const bool touches = std::any_of(placed.begin() + static_cast<std::ptrdiff_t>(first),
                                       placed.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                       [&](const Range& at) { return r.start == at.second || r.end == at.first; });
      if (touches && r.text != std::string_view(out).substr(r.start, r.end - r.start)) beside.push_back(std::move(r));
    }
    first = last + 1;
  }
  if (beside.empty()) return out;
  std::ranges::sort(beside, {}, &TextReplacement::start);
  std::string again;
  again.reserve(out.size());
  std::size_t copied = 0;
  for (const TextReplacement& r : beside) {
    if (r.start < copied) continue;
    again.append(out, copied, r.start - copied);
    again += r.text;
    copied = r.end;
  }
  again.append(out, copied);
  return again;
}

// The matches of several remaskers are selected in the text as it came, so
// that a pseudonym one of them protects shields what it covers from the others.
std::string replace_known_and_spans(std::span<const Remasker* const> remaskers, std::string_view text,
                                    const std::vector<Span>& spans, const echo_shield::EchoShield* echoes,
                                    Figures figures = Figures::Outside) {
  std::vector<TextReplacement> replacements;
  for (const Remasker* remasker : remaskers) {
    if (remasker == nullptr) continue;
    if (remasker->is_failed()) return std::string(kHideText);
    add_known(*remasker, text, echoes, figures, replacements);
  }
  for (const Span& span : spans_beside_known(text, spans, replacements)) {
    const std::string_view found = text.substr(span.start, span.end - span.start);
    replacements.push_back({span.start, span.end,
                            span.category == MaskCategory::Secret ? std::string(kSecretReplacement)
                                                                  : pseudonym::assign(span.category, found),
                            true});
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
      kept.back().span = kept.back().span || r.span;
      continue;
    }
    kept.push_back(std::move(r));
  }

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  Ranges placed;  // where the secrets' placeholders stand in `out`
  for (const TextReplacement& r : kept) {
    out.append(text, copied, r.start - copied);
    if (r.span && r.text == kSecretReplacement) placed.emplace_back(out.size(), out.size() + r.text.size());
    out += r.text;
    copied = r.end;
  }
  out.append(text, copied);
  if (placed.empty()) return out;
  return with_known_beside(remaskers, std::move(out), placed, echoes, figures);
}

}  // namespace

std::vector<RemaskPair> url_login_pairs(const nlohmann::json& answer, Logins logins) {
  std::set<std::string, std::less<>> seen;
  std::vector<RemaskPair> pairs;
  add_url_login_pairs(answer, logins, seen, pairs);
  return pairs;
}

std::string mask_text(const Remasker* remasker, std::string_view text, const echo_shield::EchoShield* echoes) {
  return mask_text(std::span(&remasker, 1), text, echoes);
}

std::string mask_text(std::span<const Remasker* const> remaskers, std::string_view text,
                      const echo_shield::EchoShield* echoes) {
  for (const Remasker* remasker : remaskers) {
    if (remasker != nullptr && remasker->is_failed()) return std::string(kHideText);
  }
  return replace_known_and_spans(remaskers, text, select_spans(find_spans(text, true)), echoes);
}

std::string mask_known_and_secrets(const Remasker* remasker, std::string_view text) {
  return mask_known_and_secrets(std::span(&remasker, 1), text);
}

std::string mask_known_and_secrets(std::span<const Remasker* const> remaskers, std::string_view text,
                                   const echo_shield::EchoShield* echoes, Figures figures) {
  for (const Remasker* remasker : remaskers) {
    if (remasker != nullptr && remasker->is_failed()) return std::string(kHideText);
  }
  return replace_known_and_spans(remaskers, text, find_secret_spans(text), echoes, figures);
}

std::string mask_known(std::span<const Remasker* const> remaskers, std::string_view text,
                       const echo_shield::EchoShield* echoes) {
  return replace_known_and_spans(remaskers, text, {}, echoes);
}

}  // namespace qel_exec_core::anonymizer::apply_masks
