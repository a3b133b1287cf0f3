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

// `value` without one pair of the brackets or quotes around it.
std::string_view unwrapped(std::string_view value) {
  constexpr std::string_view kOpen = "[<(\"'";
  constexpr std::string_view kClose = "]>)\"'";
  if (value.size() < 2) return value;
  const std::size_t kind = kOpen.find(value.front());
  if (kind == std::string_view::npos || value.back() != kClose[kind]) return value;
  return value.substr(1, value.size() - 2);
}

}  // namespace

bool is_builtin_account(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongest) return false;
  return in(kBuiltinAccounts, qel_base::unicode::to_lower(name));
}

bool names_no_user(std::string_view value) {
  if (value.empty() || value.size() > kLongest) return false;
  return in(kNoUserWords, qel_base::unicode::to_lower(unwrapped(value)));
}

bool is_no_login(std::string_view value) { return is_builtin_account(value) || names_no_user(value); }

Login without_domain(std::string_view text, Login word) {
  const std::string_view written = text.substr(word.start, word.end - word.start);
  // A domain before the login, as Windows writes one (a JSON text doubles
  // the backslash); a login standing alone after it.
  const std::size_t slash = written.rfind('\\');
  if (slash != std::string_view::npos && slash + 1 < written.size()) word.start += slash + 1;
  const std::size_t at = text.substr(word.start, word.end - word.start).find('@');
  if (at != std::string_view::npos && at > 0) word.end = word.start + at;
  return word;
}

}  // namespace qel_observability::account_names
