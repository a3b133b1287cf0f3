// Personal data in the spellings the structural pass does not look for: a
// phone without its +7 or 8, ИНН and СНИЛС with blanks or dashes or none
// whose check digits hold, a passport's series and number after the word,
// and card numbers that pass the Luhn check. A shared page reaches other
// organisations, so such a page is not sent.
#include <set>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"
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

// Runs of digit groups that one blank or dash joins ("7707 083 893"), set
// apart from words and decimal points.
std::vector<std::vector<std::string_view>> digit_chains(std::string_view text) {
  std::vector<std::vector<std::string_view>> chains;
  std::vector<std::string_view> chain;
  const auto close = [&](std::size_t after) {
    const bool apart = after >= text.size() || !(is_word(text[after]) ||
                                                 ((text[after] == '.' || text[after] == ',') && after + 1 < text.size() &&
                                                  is_digit(text[after + 1])));
    if (!chain.empty() && apart) chains.push_back(chain);
    chain.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const bool joined = !chain.empty() && chain.back().data() + chain.back().size() + 1 == text.data() + i;
    if (!joined) {
      const bool apart = i == 0 || !(is_word(text[i - 1]) ||
                                     ((text[i - 1] == '.' || text[i - 1] == ',') && i >= 2 && is_digit(text[i - 2])));
      chain.clear();
      if (!apart) {
        while (i < text.size() && is_word(text[i])) ++i;
        continue;
      }
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    chain.push_back(text.substr(start, i - start));
    const bool joins = i + 1 < text.size() && (text[i] == ' ' || text[i] == '-') && is_digit(text[i + 1]);
    if (!joins) close(i);
    else ++i;
  }
  return chains;
}

void add_numbers(std::string_view text, std::set<std::string>& categories) {
  for (const auto& chain : digit_chains(text)) {
    for (std::size_t first = 0; first < chain.size(); ++first) {
      std::string digits;
      for (std::size_t last = first; last < chain.size() && digits.size() < 19; ++last) {
        digits += chain[last];
        if (inn_holds(digits)) categories.insert("inn");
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
