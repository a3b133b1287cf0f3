#include "regex_pack_inn.hpp"

#include <array>

#include "qel_exec_core/anonymizer/regex_pack.hpp"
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

// Units that a count of bytes, things or time is written in; not the
// one-letter «с» and «в», which are words too (a preposition).
constexpr std::string_view kUnits[] = {"Б",  "КБ", "МБ",  "ГБ",    "ТБ",   "КиБ", "МиБ", "ГиБ", "ТиБ", "шт",
                                       "мс", "мкс", "сек", "мин",  "ч",    "B",   "KB",  "MB",  "GB",  "TB",
                                       "KiB", "MiB", "GiB", "TiB", "bytes", "byte", "ms",  "pcs"};

// Units whose word goes on in its forms («байта», «секунды», «минут»), or
// that need no word end at all.
constexpr std::string_view kUnitStems[] = {"%", "байт", "секунд", "минут"};

// A unit is a word of its own: no letter or digit goes on after it (ASCII
// or a Cyrillic letter's lead byte).
bool word_ends(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const auto c = static_cast<unsigned char>(text[at]);
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return false;
  return c != 0xD0 && c != 0xD1;
}

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

// A key's characters, in every spelling a key is written in: snake_case,
// kebab-case, dotted.names, camelCase.
bool key_char(char c) {
  return (c >= '0' && c <= '9') || lower_letter(c) || upper_letter(c) || c == '_' || c == '-' || c == '.';
}

bool separates_words(char c) { return c == '_' || c == '-' || c == '.'; }

bool equals_caseless(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((upper_letter(word[i]) ? static_cast<char>(word[i] - 'A' + 'a') : word[i]) != lower[i]) return false;
  }
  return true;
}

bool time_word(std::string_view word) {
  for (const std::string_view time : {"ts", "time", "timestamp", "epoch", "at", "ms", "sec", "date"}) {
    if (equals_caseless(word, time)) return true;
  }
  return false;
}

// Back over blanks and one quote, as a JSON member («"ts": 1798617718») or
// a quoted value («ts='1798617718'») has them.
std::size_t back_over_blanks_and_quote(std::string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'')) --at;
  return at;
}

// A key that says its value is a moment: a Unix time in a log line or a
// record («last_ts=1798617718», «"updatedAt": 1798617718»), not a taxpayer
// number. Its words part at '_', '-', '.' and where a lower-case letter
// meets an upper-case one; a time's word inside another («format», «data»)
// names no time.
bool time_key(std::string_view key) {
  std::size_t word_start = 0;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const bool separator = i < key.size() && separates_words(key[i]);
    const bool case_change = i > 0 && i < key.size() && lower_letter(key[i - 1]) && upper_letter(key[i]);
    if (i < key.size() && !separator && !case_change) continue;
    if (time_word(key.substr(word_start, i - word_start))) return true;
    word_start = separator ? i + 1 : i;
  }
  return false;
}

bool hex_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char c = text[at];
  return digit_at(text, at) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the 36 characters from `from` are a GUID: 8-4-4-4-12 hex digits
// joined by hyphens.
bool guid_at(std::string_view text, std::size_t from) {
  constexpr std::size_t kLength = 36;
  if (from + kLength > text.size()) return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[from + i] != '-' : !hex_at(text, from + i)) return false;
  }
  return true;
}

// Whether [start, end) lies inside a GUID («…-0000-000000000000», 1C's
// empty reference): its groups are no taxpayer number.
bool inside_guid(std::string_view text, std::size_t start, std::size_t end) {
  constexpr std::size_t kLength = 36;
  if (end - start > kLength) return false;
  const std::size_t first = end >= kLength ? end - kLength : 0;
  for (std::size_t from = first; from <= start; ++from) {
    if (guid_at(text, from)) return true;
  }
  return false;
}

// Whether the digits of [start, end), its separators aside, are one digit
// repeated («0000000000», «1111 111 111»): a filler, not a number.
bool one_repeated_digit(std::string_view text, std::size_t start, std::size_t end) {
  char seen = 0;
  for (std::size_t at = start; at < end; ++at) {
    if (!digit_at(text, at)) continue;
    if (seen != 0 && text[at] != seen) return false;
    seen = text[at];
  }
  return seen != 0;
}

}  // namespace

bool never_inn(std::string_view text, std::size_t start, std::size_t end) {
  return one_repeated_digit(text, start, end) || inside_guid(text, start, end);
}

bool time_name_before(std::string_view text, std::size_t number_start) {
  std::size_t at = back_over_blanks_and_quote(text, number_start);
  if (at == 0 || (text[at - 1] != '=' && text[at - 1] != ':')) return false;
  const std::size_t name_end = back_over_blanks_and_quote(text, at - 1);
  std::size_t name_start = name_end;
  while (name_start > 0 && key_char(text[name_start - 1])) --name_start;
  return name_start < name_end && time_key(text.substr(name_start, name_end - name_start));
}

bool inn_check_digits_hold(std::string_view digits) {
  if (digits.size() == 10) return check_digit_holds(digits, kTenWeights);
  return digits.size() == 12 && check_digit_holds(digits, kEleventhWeights) && check_digit_holds(digits, kTwelfthWeights);
}

bool unit_follows(std::string_view text, std::size_t number_end) {
  const std::size_t unit_at = past_unit_blank(text, past_range_end(text, past_fraction(text, number_end)));
  const std::string_view rest = text.substr(unit_at);
  for (const std::string_view stem : kUnitStems) {
    if (rest.starts_with(stem)) return true;
  }
  for (const std::string_view unit : kUnits) {
    if (rest.starts_with(unit) && word_ends(text, unit_at + unit.size())) return true;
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

bool stands_as_inn(std::string_view text, std::size_t start, std::size_t end) {
  if (never_inn(text, start, end)) return false;
  return (!unit_follows(text, end) && !time_name_before(text, start)) || document_keyword_before(text, start);
}

bool inn_plausible(std::string_view text, std::size_t start, std::size_t end) {
  if (never_inn(text, start, end)) return false;
  return inn_check_digits_hold(text.substr(start, end - start)) ? stands_as_inn(text, start, end)
                                                                  : document_keyword_before(text, start);
}

bool joined_by_colon(std::string_view text, std::size_t start, std::size_t end) {
  return (start >= 2 && text[start - 1] == ':' && digit_at(text, start - 2)) ||
         (end < text.size() && text[end] == ':' && digit_at(text, end + 1));
}

bool known_inn_stands(std::string_view text, std::size_t start, std::size_t end) {
  if (never_inn(text, start, end)) return false;
  if (document_keyword_before(text, start, KeywordPseudonyms::NameNothing)) return true;
  return !joined_by_colon(text, start, end) && reads_as_inn(text, start, end);
}

}  // namespace qel_exec_core::anonymizer::regex_pack
