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

// A hidden value written as a quoted string: the placeholder takes its
// content alone, unless another range merged with it reaches its quotes.
struct StringValue {
  MaskingRange whole;
  MaskingRange content;
};

struct Found {
  std::vector<MaskingRange> ranges;
  std::vector<StringValue> strings;  // in order of their start
};

// A value the password forms would give: whole, or its string's content.
StringValue string_value(std::string_view text, std::size_t start, std::size_t end, bool verbatim = false) {
  const auto content = qel_observability::password_forms::string_content(text, {start, end, verbatim});
  return {{start, end}, {content.start, content.end}};
}

void add_string(std::vector<StringValue>& strings, const StringValue& value) {
  if (value.content != value.whole) strings.push_back(value);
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

  Found run() {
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
    return {std::move(ranges_), std::move(strings_)};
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
  // would end a plain value inside it: the label alone is taken, whole (in
  // a string's quotes it is the string's content).
  static std::optional<MaskingRange> placed_label(const TextScan& captures, const Match& value) {
    if (!captures.text().substr(value.start).starts_with(kSecretReplacement)) return std::nullopt;
    return MaskingRange{value.start, value.start + kSecretReplacement.size()};
  }

  // What of a match is hidden: a key's value, an IDENTIFIED BY value, an
  // XML element's text, a URL's password or a quoted /P value without the key,
  // the tags, the URL or the words around it (the ";" after a value of
  // several words stays too), a bare /P value, else the whole match. The
  // quotes of a key's or /P's string stay; an element's
  // text and a URL's password are taken as written, quotes and all.
  static StringValue hidden_part(const TextScan& captures, const Match& whole, const std::optional<Match>& p_value) {
    const auto as_written = [](MaskingRange range) { return StringValue{range, range}; };
    const std::string_view text = captures.text();
    const auto value_end = [text](const Match& value) {
      return qel_observability::password_forms::value_end(text, value.start, value.end);
    };
    if (p_value) return as_written(placed_label(captures, *p_value).value_or(MaskingRange{p_value->start, value_end(*p_value)}));
    for (const std::string_view name : {"value", "sql_value", "xml_value", "url_value", "p_quoted"}) {
      const auto value = captures.group(name);
      if (!value) continue;
      if (const auto label = placed_label(captures, *value)) return as_written(*label);
      const auto connection_end = captures.group("connection_end");
      if (connection_end) return as_written({value->start, connection_end->start});
      return string_value(text, value->start, value_end(*value), name == "xml_value" || name == "url_value");
    }
    return as_written({whole.start, whole.end});
  }

  // Adds the range to hide and gives the next search position.
  std::size_t take(const TextScan& captures) {
    const Match whole = captures.whole();
    const auto p_value = captures.group("p_value");
    const StringValue hidden = hidden_part(captures, whole, p_value);
    add_range(ranges_, hidden.whole);
    add_string(strings_, hidden);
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
  std::vector<StringValue> strings_;
  SponsorScan sponsor_;
  ConnectionWalk walk_;
};

// The values of the password forms every masker shares, among SECRET's
// ranges in order; what a search that gave up left unknown is hidden.
void with_password_forms(std::string_view text, Found& found) {
  const auto values = qel_observability::password_forms::find_values(text);
  if (!values) {
    qel_observability::warn("qel::anonymizer", "anonymizer: password forms search gave up; hiding the text", {});
    found = {{{0, text.size(), true}}, {}};
    return;
  }
  if (values->empty()) return;
  std::vector<MaskingRange> all;
  all.reserve(found.ranges.size() + values->size());
  std::vector<StringValue> strings;
  std::size_t next = 0;
  std::size_t next_string = 0;
  for (const qel_observability::password_forms::Value& value : *values) {
    while (next < found.ranges.size() && found.ranges[next].start <= value.start) add_range(all, found.ranges[next++]);
    while (next_string < found.strings.size() && found.strings[next_string].whole.start <= value.start) {
      strings.push_back(found.strings[next_string++]);
    }
    add_range(all, {value.start, value.end});
    add_string(strings, string_value(text, value.start, value.end, value.verbatim));
  }
  while (next < found.ranges.size()) add_range(all, found.ranges[next++]);
  strings.insert(strings.end(), found.strings.begin() + static_cast<std::ptrdiff_t>(next_string), found.strings.end());
  found = {std::move(all), std::move(strings)};
}

// A range that is a string value as it was found, merged with nothing,
// keeps the string's quotes; a merged one is hidden whole.
std::vector<MaskingRange> keeping_quotes(Found found) {
  std::size_t next = 0;
  for (MaskingRange& range : found.ranges) {
    while (next < found.strings.size() && found.strings[next].whole.start < range.start) ++next;
    for (std::size_t i = next; i < found.strings.size() && found.strings[i].whole.start == range.start; ++i) {
      if (found.strings[i].whole == range) {
        range = found.strings[i].content;
        break;
      }
    }
  }
  return std::move(found.ranges);
}

}  // namespace

std::vector<MaskingRange> masking_ranges(MaskCategory category, const BuiltinRegex& pattern, std::string_view text) {
  if (category != MaskCategory::Secret || &pattern != &SECRET) return keeping_quotes(Search(category, pattern, text).run());
  Found found;
  if (may_hold_secret(text)) found = Search(category, pattern, text).run();
  with_password_forms(text, found);
  return keeping_quotes(std::move(found));
}

}  // namespace qel_exec_core::anonymizer::regex_pack
