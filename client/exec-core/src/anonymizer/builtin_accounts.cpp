#include "qel_exec_core/anonymizer/builtin_accounts.hpp"

#include <algorithm>
#include <array>
#include <qel_base/unicode.hpp>

namespace qel_exec_core::anonymizer {

namespace {

// Lower case. The DBMS's and the OS's own accounts, 1C's service user and
// group, and the names set-ups and examples give an administrator or a
// tester.
constexpr std::array<std::string_view, 15> kBuiltinAccounts = {
    "postgres", "root",     "sa",     "admin",  "administrator", "администратор", "guest",   "test",
    "user",     "mysql",    "oracle", "www-data", "nobody",      "usr1cv8",       "grp1cv8",
};

// The longest of them in bytes ("администратор" is 26): a longer text is
// told at once, as most values are.
constexpr std::size_t kLongest = 26;

}  // namespace

bool is_builtin_account(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongest) return false;
  return std::ranges::find(kBuiltinAccounts, qel_base::unicode::to_lower(name)) != kBuiltinAccounts.end();
}

}  // namespace qel_exec_core::anonymizer
