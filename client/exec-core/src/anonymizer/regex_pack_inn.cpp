#include "regex_pack_inn.hpp"

#include <array>

#include "regex_pack_rules.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

namespace {

constexpr std::array<int, 9> kTenWeights = {2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 10> kEleventhWeights = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
constexpr std::array<int, 11> kTwelfthWeights = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};

template <std::size_t N>
bool check_digit_holds(std::string_view digits, const std::array<int, N>& weights) {
  int sum = 0;
  for (std::size_t i = 0; i < N; ++i) sum += (digits[i] - '0') * weights[i];
  return sum % 11 % 10 == digits[N] - '0';
}

bool digit_at(std::string_view text, std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }

// Past a fraction («,5», «.25») where one follows.
std::size_t past_fraction(std::string_view text, std::size_t at) {
  if (at < text.size() && (text[at] == ',' || text[at] == '.') && digit_at(text, at + 1)) {
    return digit_run_end(text, at + 1);
  }
  return at;
}

// Past a range's dash and second number («–2147483648,5»), where one follows.
std::size_t past_range_end(std::string_view text, std::size_t at) {
  for (const std::string_view dash : {std::string_view("\u2013"), std::string_view("-")}) {
    if (text.substr(at).starts_with(dash) && digit_at(text, at + dash.size())) {
      return past_fraction(text, digit_run_end(text, at + dash.size()));
    }
  }
  return at;
}

// Past one blank, a no-break space or a narrow one, where one stands.
std::size_t past_unit_blank(std::string_view text, std::size_t at) {
  for (const std::string_view blank : {std::string_view(" "), std::string_view("\u00a0"), std::string_view("\u202f")}) {
    if (text.substr(at).starts_with(blank)) return at + blank.size();
  }
  return at;
}

// Units that a count of bytes, things or milliseconds is written in; not the
// one-letter time units, which are words too («с», «в»).
constexpr std::string_view kUnits[] = {"%",  "Б",  "КБ", "МБ",  "ГБ",  "ТБ",  "КиБ",   "МиБ",  "ГиБ", "ТиБ",
                                       "байт", "шт", "мс", "мкс", "B",   "KB",  "MB",    "GB",   "TB",  "KiB",
                                       "MiB",  "GiB", "TiB", "bytes", "byte", "ms", "pcs"};

// A unit is a word of its own: no letter or digit goes on after it (ASCII
// or a Cyrillic letter's lead byte; «байта», «байтов» go on as words of the
// unit).
bool word_ends(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const auto c = static_cast<unsigned char>(text[at]);
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return false;
  return c != 0xD0 && c != 0xD1;
}

bool time_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

char lower_name_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Back over blanks and one quote, as a JSON member («"ts": 1798617718») or
// a quoted value («ts='1798617718'») has them.
std::size_t back_over_blanks_and_quote(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'')) --at;
  return at;
}

// A name that says its value is a moment: a Unix time in a log line or a
// record («ts=1798617718», «"created_at": 1798617718»), not a taxpayer number.
bool time_name(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) c = lower_name_char(c);
  for (const std::string_view whole : {"ts", "time", "timestamp", "epoch"}) {
    if (lowered == whole) return true;
  }
  return lowered.ends_with("_at") || lowered.ends_with("_time");
}

}  // namespace

bool time_name_before(std::string_view text, std::size_t number_start) {
  std::size_t at = back_over_blanks_and_quote(text, number_start);
  if (at == 0 || (text[at - 1] != '=' && text[at - 1] != ':')) return false;
  const std::size_t name_end = back_over_blanks_and_quote(text, at - 1);
  std::size_t name_start = name_end;
  while (name_start > 0 && time_name_char(text[name_start - 1])) --name_start;
  return name_start < name_end && time_name(text.substr(name_start, name_end - name_start));
}

bool inn_check_digits_hold(std::string_view digits) {
  if (digits.size() == 10) return check_digit_holds(digits, kTenWeights);
  return digits.size() == 12 && check_digit_holds(digits, kEleventhWeights) && check_digit_holds(digits, kTwelfthWeights);
}

bool unit_follows(std::string_view text, std::size_t number_end) {
  const std::size_t unit_at = past_unit_blank(text, past_range_end(text, past_fraction(text, number_end)));
  for (const std::string_view unit : kUnits) {
    if (!text.substr(unit_at).starts_with(unit)) continue;
    const std::size_t end = unit_at + unit.size();
    if (unit == "%" || unit == "байт" || word_ends(text, end)) return true;
  }
  return false;
}

namespace {

// Its check digits hold, and no unit or time's name stands beside it.
bool reads_as_inn(std::string_view text, std::size_t start, std::size_t end) {
  return inn_check_digits_hold(text.substr(start, end - start)) && !unit_follows(text, end) &&
         !time_name_before(text, start);
}

}  // namespace

bool inn_plausible(std::string_view text, std::size_t start, std::size_t end) {
  return reads_as_inn(text, start, end) || document_keyword_before(text, start);
}

bool joined_by_colon(std::string_view text, std::size_t start, std::size_t end) {
  return (start >= 2 && text[start - 1] == ':' && digit_at(text, start - 2)) ||
         (end < text.size() && text[end] == ':' && digit_at(text, end + 1));
}

bool known_inn_stands(std::string_view text, std::size_t start, std::size_t end) {
  if (document_keyword_before(text, start, KeywordPseudonyms::NameNothing)) return true;
  return !joined_by_colon(text, start, end) && reads_as_inn(text, start, end);
}

}  // namespace qel_exec_core::anonymizer::regex_pack
