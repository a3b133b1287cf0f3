// Personal data in the spellings the structural pass does not look for: a
// phone without its +7 or 8, ИНН and СНИЛС with their digit groups apart or
// together whose check digits hold, a passport's series and number after the word,
// and card numbers that pass the Luhn check. A shared page reaches other
// organisations, so such a page is not sent.
#include <set>
#include <string>
#include <vector>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"
#include "qel_exec_wiki/outbound_mask.hpp"

namespace qel_exec_wiki::outbound_mask {
namespace {

namespace regex_pack = qel_exec_core::anonymizer::regex_pack;

// The area code (bracketed or not) and 3-2-2 digits, each group set apart.
constinit const regex_pack::BuiltinRegex kBarePhone{
    R"re((?<![0-9+])(?:\([3489][0-9]{2}\)|[3489][0-9]{2})[\s\-.]?[0-9]{3}[\s\-.][0-9]{2}[\s\-.][0-9]{2}(?![0-9]))re",
    "the bare phone pattern must compile"};

// The word, then within a few characters the series (45 10 or 4510) and the
// six digits of the number.
constinit const regex_pack::BuiltinRegex kPassportAfterWord{
    R"re((?i)(?:паспорт|сери[яиюей])[^0-9\n]{0,24}?(?<![0-9])[0-9]{2}[\s\-]?[0-9]{2}(?![0-9])[^0-9\n]{0,24}?(?<![0-9])[0-9]{6}(?![0-9]))re",
    "the passport pattern must compile"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A search the engine gives up on counts as a finding.
bool found(const regex_pack::BuiltinRegex& pattern, std::string_view text) {
  auto match = pattern.get().find(text);
  return !match || match->has_value();
}

int digit(char c) { return c - '0'; }

bool inn_holds(std::string_view d) {
  static constexpr int kTen[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
  static constexpr int kEleven[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  static constexpr int kTwelve[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
  const auto check = [d](const int* weights, std::size_t count) {
    int sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += weights[i] * digit(d[i]);
    return sum % 11 % 10 == digit(d[count]);
  };
  if (d.size() == 10) return check(kTen, 9);
  return d.size() == 12 && check(kEleven, 10) && check(kTwelve, 11);
}

bool snils_holds(std::string_view d) {
  if (d.size() != 11) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 9; ++i) sum += static_cast<int>(9 - i) * digit(d[i]);
  const int check = sum < 100 ? sum : sum % 101 % 100;
  return check == digit(d[9]) * 10 + digit(d[10]);
}

bool luhn_holds(std::string_view d) {
  if (d.size() < 16 || d.size() > 19) return false;
  int sum = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    int value = digit(d[d.size() - 1 - i]);
    if (i % 2 == 1) value = value * 2 > 9 ? value * 2 - 9 : value * 2;
    sum += value;
  }
  return sum % 10 == 0;
}

// A separator between two digit groups: white space of any kind and amount
// (no-break and thin spaces, several blanks) with at most one '.', '/' or
// '-' among it; its length when a digit follows it, else 0.
std::size_t joiner_at(std::string_view text, std::size_t at) {
  std::size_t i = at;
  bool marked = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '.' || c == '/' || c == '-') {
      if (marked) return 0;
      marked = true;
      ++i;
      continue;
    }
    const auto decoded = qel_base::unicode::decode_at(text, i);
    if (!decoded.valid || !qel_base::unicode::is_white_space(decoded.code_point)) break;
    i += decoded.length;
  }
  return i > at && i < text.size() && is_digit(text[i]) ? i - at : 0;
}

// Not part of a word, nor the digits after a decimal comma.
bool starts_apart(std::string_view text, std::size_t at) {
  return at == 0 || !(is_word(text[at - 1]) || (text[at - 1] == ',' && at >= 2 && is_digit(text[at - 2])));
}

bool ends_apart(std::string_view text, std::size_t after) {
  return after >= text.size() ||
         !(is_word(text[after]) || (text[after] == ',' && after + 1 < text.size() && is_digit(text[after + 1])));
}

// Runs of digit groups that separators join ("7707 083 893", "4276.3800…"),
// set apart from words and decimal commas.
std::vector<std::vector<std::string_view>> digit_chains(std::string_view text) {
  std::vector<std::vector<std::string_view>> chains;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    if (!starts_apart(text, i)) {
      while (i < text.size() && is_word(text[i])) ++i;
      continue;
    }
    std::vector<std::string_view> chain;
    for (std::size_t joiner = 1; joiner > 0; i += joiner) {
      const std::size_t start = i;
      while (i < text.size() && is_digit(text[i])) ++i;
      chain.push_back(text.substr(start, i - start));
      joiner = joiner_at(text, i);
    }
    // A last group glued to a word ("1Cv8", "12,5") is not a number of its
    // own; the groups before it still are.
    if (!ends_apart(text, i)) chain.pop_back();
    if (!chain.empty()) chains.push_back(std::move(chain));
  }
  return chains;
}

// An INN as the masker takes one: a number with a unit after it or a key
// naming it a time («прошло 7707083893 сек», «updatedAt=7707083893») stays.
bool inn_stands(std::string_view text, std::string_view first, std::string_view last, std::string_view digits) {
  const auto start = static_cast<std::size_t>(first.data() - text.data());
  const auto end = static_cast<std::size_t>(last.data() + last.size() - text.data());
  return inn_holds(digits) && regex_pack::stands_as_inn(text, start, end);
}

void add_numbers(std::string_view text, std::set<std::string>& categories) {
  for (const auto& chain : digit_chains(text)) {
    for (std::size_t first = 0; first < chain.size(); ++first) {
      std::string digits;
      for (std::size_t last = first; last < chain.size() && digits.size() < 19; ++last) {
        digits += chain[last];
        if (inn_stands(text, chain[first], chain[last], digits)) categories.insert("inn");
        if (snils_holds(digits)) categories.insert("snils");
        if (luhn_holds(digits)) categories.insert("card");
      }
    }
  }
}

}  // namespace

std::set<std::string> residual_spellings(std::string_view text) {
  std::set<std::string> categories;
  if (found(kBarePhone, text)) categories.insert("phone");
  if (found(kPassportAfterWord, text)) categories.insert("passport");
  add_numbers(text, categories);
  return categories;
}

}  // namespace qel_exec_wiki::outbound_mask
