// The names no person's login is: the accounts every installation has
// under the same name, and the words tools write where no user stands. One
// table for every masker, so that no road makes a pair of one or replaces it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel_observability::account_names {

// Whether `name`, in any letter case, is one of the built-in accounts
// (`postgres`, `root`, `sa`, `admin`, `Администратор`, `usr1cv8`…).
bool is_builtin_account(std::string_view name);

// Whether `value`, in any letter case and inside `[]`, `<>`, `()` or
// quotes, is a word tools write where no user stands (`unknown`, `null`,
// `n/a`, `-`, `DefUser`, `Система`…); a word that merely holds one
// (`unknown2`) is none.
bool names_no_user(std::string_view value);

// `value` without one pair of the quotes or brackets around it, else as it is.
std::string_view unwrapped(std::string_view value);

// Either of the two: never made a pair, never replaced as a login.
bool is_no_login(std::string_view value);

// How many backslashes at `pos` part a domain from its login (CORP\login,
// CORP\\login as JSON writes it): none where they begin an escape of a
// line break, a tab or a quote (petrov\n<next>) or stand before no login.
std::size_t domain_separator(std::string_view text, std::size_t pos);

// Where a login's word [start, end) in `text` stands without its domain:
// after `DOMAIN\`, before `@DOMAIN`; the domain is no login.
struct Login {
  std::size_t start = 0;
  std::size_t end = 0;
};
Login without_domain(std::string_view text, Login word);

}  // namespace qel_observability::account_names
