// The names no person's login is: the accounts every installation has
// under the same name, and the words tools write where no user stands. One
// table for every masker, so that no road makes a pair of one or replaces it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_observability::account_names {

// Whether `name`, in any letter case, is one of the built-in accounts
// (`postgres`, `root`, `sa`, `admin`, `Администратор`, `usr1cv8`…).
bool is_builtin_account(std::string_view name);

// Whether the whole `value`, in any letter case and inside `[]`, `<>`,
// `()`, quotes or guillemets, is what tools write where no user stands: a
// row of the table (`unknown`, `n/a`, `DefUser`, «Не указан», «Не
// определен», «Неизвестный пользователь», `guest`, `LOCAL SERVICE`,
// «СИСТЕМА»…), any name under a Windows authority (`NT AUTHORITY\…`,
// `BUILTIN\…`, `NT SERVICE\…`, `IIS APPPOOL\…`, `NT VIRTUAL MACHINE\…`,
// `Window Manager\…`, `Font Driver Host\…`, «ВСТРОЕННЫЕ\…», «Диспетчер окон\…»), a
// session's window-manager or font-driver account (`DWM-1`, `UMFD-0`), a
// value of no letter (`*`, `1000`, `""`) or a setting's (`yes`, `off`,
// `unlimited`, `enabled`, `disabled`, `none`, `auto`); a word that merely
// holds a row (`guest7`, `sysadmin`) is none.
bool names_no_user(std::string_view value);

// The rows of the table of what tools write where no user stands, lower case.
std::span<const std::string_view> no_user_rows();

// Whether `value` is the first word of a row of several («Не» of «Не
// указан», `NT`, `LOCAL`): a pair of it, cut from its row, is none.
bool is_first_word_of_a_row(std::string_view value);

// The length of a row of several words that `text` spells at `pos`
// (`LOCAL SERVICE`, `NT AUTHORITY\SYSTEM`, `Window Manager\DWM-1`, a
// principal's name running over "-", "." and "$"), or 0: a login place
// that reads a word there reads the first word of a phrase of no user.
std::size_t row_at(std::string_view text, std::size_t pos);

// Whether `text` is or holds a pseudonym as the program writes one
// (`user_…`, `host_…`, `email_…`: lower-case letters and "_", "_", 8 hex
// digits, standing whole): no real value.
bool holds_pseudonym(std::string_view text);

// `value` without one pair of the quotes or brackets around it, else as it is.
std::string_view unwrapped(std::string_view value);

// A built-in account, a value that names no user or a pseudonym: never
// made a pair, never replaced as a login.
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

// The domains of the hosts the program knows by a full name ("corp.local"
// of srv-1c.corp.local), lower case, each with its short name ("corp"):
// a word after `DOMAIN\` or before `@DOMAIN` in prose is a login. Installed
// by the program as its profile names hosts; none before.
struct KnownDomains {
  std::vector<std::string> names;  // full names and short names
};
void install_known_domains(std::vector<std::string> hosts);
std::shared_ptr<const KnownDomains> known_domains();

}  // namespace qel_observability::account_names
