#include "qel_observability/account_names.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "qel_base/unicode.hpp"

namespace qel_observability::account_names {

namespace {

// Lower case. The DBMS's and the OS's own accounts, 1C's service user and
// group, and the names set-ups and examples give an administrator or a
// tester.
constexpr std::array<std::string_view, 15> kBuiltinAccounts = {
    "postgres", "root",     "sa",     "admin",  "administrator", "администратор", "guest",   "test",
    "user",     "mysql",    "oracle", "www-data", "nobody",      "usr1cv8",       "grp1cv8",
};

// Lower case. What logs and tools write in a user's place when there is
// none: the technological log's session without a user (DefUser), the
// DBMS's schema owner and roles, 1C's own words for «no user».
constexpr std::array<std::string_view, 18> kNoUserWords = {
    "unknown", "none",   "null",   "nil",      "n/a",          "-",       "default",
    "anonymous", "defuser", "system", "dbo",   "public",       "everyone", "пользователь",
    "система", "все",    "неизвестно", "нет",
};

// The longest name of either table in bytes ("администратор" is 26;
// "неизвестно" and its brackets are less): a longer text is told at once,
// as most values are.
constexpr std::size_t kLongest = 28;

bool in(const auto& table, std::string_view lowered) { return std::ranges::find(table, lowered) != table.end(); }

}  // namespace

std::string_view unwrapped(std::string_view value) {
  constexpr std::string_view kOpen = "[<({\"'";
  constexpr std::string_view kClose = "]>)}\"'";
  if (value.size() < 2) return value;
  const std::size_t kind = kOpen.find(value.front());
  if (kind == std::string_view::npos || value.back() != kClose[kind]) return value;
  return value.substr(1, value.size() - 2);
}

bool is_builtin_account(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongest) return false;
  return in(kBuiltinAccounts, qel_base::unicode::to_lower(name));
}

bool names_no_user(std::string_view value) {
  if (value.empty() || value.size() > kLongest) return false;
  return in(kNoUserWords, qel_base::unicode::to_lower(unwrapped(value)));
}

bool is_no_login(std::string_view value) { return is_builtin_account(value) || names_no_user(value); }

std::size_t domain_separator(std::string_view text, std::size_t pos) {
  constexpr std::string_view kNoLogin = " \t\r\n'\"%:;,&=/\\()[]{}<>|*@";
  const auto is_letter = [&](std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (pos >= text.size() || text[pos] != '\\') return 0;
  const std::size_t count = pos + 1 < text.size() && text[pos + 1] == '\\' ? 2 : 1;
  const std::size_t next = pos + count;
  if (next >= text.size() || kNoLogin.find(text[next]) != std::string_view::npos) return 0;
  if (count == 1) {
    const char c = static_cast<char>(text[next] | 0x20);
    if ((c == 'n' || c == 'r' || c == 't') && (next + 1 >= text.size() || !is_letter(next + 1))) return 0;
    if (c == 'u' && next + 4 < text.size() &&
        text.substr(next + 1, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
      return 0;
    }
  }
  return count;
}

Login without_domain(std::string_view text, Login word) {
  // A domain before the login, as Windows writes one; a login standing
  // alone after it.
  for (std::size_t i = word.start; i < word.end; ++i) {
    const std::size_t separator = domain_separator(text, i);
    if (separator > 0 && i + separator < word.end) word.start = i + separator, i += separator - 1;
  }
  const std::size_t at = text.substr(word.start, word.end - word.start).find('@');
  if (at != std::string_view::npos && at > 0) word.end = word.start + at;
  return word;
}

}  // namespace qel_observability::account_names
