#include <algorithm>

#include <qel_observability/log.hpp>
#include <qel_observability/password_forms.hpp>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "regex_pack_inn.hpp"
#include "regex_pack_rules.hpp"
#include "regex_pack_scan.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

namespace {

using qel_base::regex::Match;

void add_range(std::vector<MaskingRange>& ranges, MaskingRange range) {
  if (!ranges.empty() && range.start < ranges.back().end) {
    ranges.back().end = std::max(ranges.back().end, range.end);
    ranges.back().gave_up = ranges.back().gave_up || range.gave_up;
  } else {
    ranges.push_back(range);
  }
}

struct Verdict {
  bool accepted = false;
  std::size_t next = 0;  // for a rejected match: where the search goes on
};

class Search {
 public:
  Search(MaskCategory category, const BuiltinRegex& pattern, std::string_view text)
      : category_(category),
        text_(text),
        connection_form_(category == MaskCategory::Secret && &pattern == &SECRET),
        budget_(text),
        scan_(connection_form_ ? compile_secret_pattern().scan_code() : pattern.scan_code(), text, budget_) {}

  std::vector<MaskingRange> run() {
    std::size_t position = 0;
    while (position <= text_.size()) {
      auto found = scan_.find_at(position);
      if (!found) {
        hide_rest(position, found.error());
        break;
      }
      if (!*found) break;
      const Match m = scan_.whole();
      const Verdict verdict = judge(m);
      if (!verdict.accepted) {
        position = verdict.next;
        continue;
      }
      const TextScan* captures = connection_form_ ? connection_captures(m) : &scan_;
      if (captures == nullptr) break;
      position = take(*captures);
    }
    return std::move(ranges_);
  }

 private:
  // The engine gave up, so nothing is known of the text from `from` on: all of it is hidden.
  void hide_rest(std::size_t from, const std::string& error) {
    qel_observability::warn("qel::anonymizer", "anonymizer: pattern search gave up; hiding the rest of the text",
                            {{"error", error}});
    if (from < text_.size()) add_range(ranges_, {from, text_.size(), true});
  }

  Verdict reject(const Match& m) const { return {false, next_char_end(text_, m.start)}; }

  Verdict judge(const Match& m) {
    switch (category_) {
      case MaskCategory::Secret:
        sponsor_.advance(text_, m.start);
        return secret_value_plausible(m.in(text_), sponsor_.flag()) ? Verdict{true} : reject(m);
      case MaskCategory::Inn:
        return inn_plausible(text_, m.start, m.end) ? Verdict{true} : reject(m);
      case MaskCategory::Phone:
        return judge_phone(m);
      default:
        return {true};
    }
  }

  // A phone number is never cut out of a longer number; a run of digits is
  // skipped whole so that it is not examined again at every position. Its
  // digit groups stand on one line, and a dump's line prints bytes, never
  // numbers: such a line is skipped from its dump's body on, a prefix
  // before the body read as text.
  Verdict judge_phone(const Match& m) const {
    if (m.in(text_).find_first_of("\r\n") != std::string_view::npos) return reject(m);
    const std::size_t line_start = text_.find_last_of("\r\n", m.start == 0 ? 0 : m.start - 1);
    const std::size_t from = line_start == std::string_view::npos || m.start == 0 ? 0 : line_start + 1;
    const std::size_t to = std::min(text_.find_first_of("\r\n", m.start), text_.size());
    const auto body = remasker::dump_body_start(text_.substr(from, to - from));
    if (body && m.start >= from + *body) return {false, to};
    if (!digit_next_to(text_, m.start, m.end)) return {true};
    if (all_ascii_digits(m.in(text_))) return {false, digit_run_end(text_, m.end)};
    return reject(m);
  }

  // Where the plain value reaches a ";" over blanks, SECRET itself decides,
  // through its value form of several words up to the ";". Null when the
  // engine gave up (the rest of the text is then hidden).
  const TextScan* connection_captures(const Match& m) {
    const auto value = scan_.group("connection_value");
    if (!value || !walk_.reaches_semicolon(text_, value->end)) return &scan_;
    if (!full_) full_.emplace(SECRET.scan_code(), text_, budget_, true);
    auto found = full_->find_at(m.start);
    if (!found) {
      hide_rest(m.start, found.error());
      return nullptr;
    }
    if (!*found || full_->whole().start != m.start) {
      stop("короткое значение совпало — исходное выражение совпадёт тоже");
    }
    return &*full_;
  }

  // A value the known secrets' mask hid already is its label, whose blank
  // would end a plain value inside it: the label alone is taken, whole.
  // In the quotes of a string the label stays in them, so that a JSON text
  // masked again is JSON still.
  static std::optional<MaskingRange> placed_label(const TextScan& captures, const Match& value) {
    const std::string_view text = captures.text().substr(value.start, value.end - value.start);
    const bool quoted = text.size() == kSecretReplacement.size() + 2 && (text[0] == '"' || text[0] == '\'') &&
                        text.back() == text[0] && text.substr(1).starts_with(kSecretReplacement);
    if (quoted) return MaskingRange{value.start + 1, value.end - 1};
    if (!captures.text().substr(value.start).starts_with(kSecretReplacement)) return std::nullopt;
    return MaskingRange{value.start, value.start + kSecretReplacement.size()};
  }

  // What of a match is hidden: a key's value, an XML element's text, a
  // URL's password or a quoted /P or WITH PASSWORD value without the key,
  // the tags, the URL or the words around it (the ";" after a value of
  // several words stays too), a bare /P value, else the whole match.
  static MaskingRange hidden_part(const TextScan& captures, const Match& whole,
                                  const std::optional<Match>& p_value) {
    if (p_value) return placed_label(captures, *p_value).value_or(MaskingRange{p_value->start, p_value->end});
    for (const std::string_view name : {"value", "xml_value", "url_value", "p_quoted", "sql_value"}) {
      const auto value = captures.group(name);
      if (!value) continue;
      if (const auto label = placed_label(captures, *value)) return *label;
      const auto connection_end = captures.group("connection_end");
      return {value->start, connection_end ? connection_end->start : value->end};
    }
    return {whole.start, whole.end};
  }

  // Adds the range to hide and gives the next search position.
  std::size_t take(const TextScan& captures) {
    const Match whole = captures.whole();
    const auto p_value = captures.group("p_value");
    add_range(ranges_, hidden_part(captures, whole, p_value));
    // After a bare /P value the search goes on inside it.
    return std::max(next_char_end(text_, whole.start), p_value ? p_value->start : whole.end);
  }

  MaskCategory category_;
  std::string_view text_;
  bool connection_form_;
  ScanBudget budget_;
  TextScan scan_;
  std::optional<TextScan> full_;  // SECRET itself, made when first needed
  std::vector<MaskingRange> ranges_;
  SponsorScan sponsor_;
  ConnectionWalk walk_;
};

// The values of the password forms every masker shares, among SECRET's
// ranges in order; what a search that gave up left unknown is hidden.
void with_password_forms(std::string_view text, std::vector<MaskingRange>& ranges) {
  const auto values = qel_observability::password_forms::find_values(text);
  if (!values) {
    qel_observability::warn("qel::anonymizer", "anonymizer: password forms search gave up; hiding the text", {});
    ranges = {{0, text.size(), true}};
    return;
  }
  if (values->empty()) return;
  std::vector<MaskingRange> all;
  all.reserve(ranges.size() + values->size());
  std::size_t next = 0;
  for (const qel_observability::password_forms::Value& value : *values) {
    while (next < ranges.size() && ranges[next].start <= value.start) add_range(all, ranges[next++]);
    add_range(all, {value.start, value.end});
  }
  while (next < ranges.size()) add_range(all, ranges[next++]);
  ranges = std::move(all);
}

}  // namespace

std::vector<MaskingRange> masking_ranges(MaskCategory category, const BuiltinRegex& pattern, std::string_view text) {
  if (category != MaskCategory::Secret || &pattern != &SECRET) return Search(category, pattern, text).run();
  std::vector<MaskingRange> ranges;
  if (may_hold_secret(text)) ranges = Search(category, pattern, text).run();
  with_password_forms(text, ranges);
  return ranges;
}

}  // namespace qel_exec_core::anonymizer::regex_pack
