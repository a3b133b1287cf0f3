// The login places and password forms of the programs of the host table
// (`qel_observability/host_programs.hpp`), as rows of the forms table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_observability/password_forms.hpp"

namespace qel_observability::password_forms::detail {

// A form and the words (its programs' names) a text must hold for it.
struct ProgramForm {
  std::vector<std::string_view> words;
  std::string form;
};

// A row for each set of user options the table's programs share, and one
// for the programs that take "login@host"; `login` is the group `login`
// and what stands before it in the value.
std::vector<ProgramForm> login_forms(std::string_view login);

// A row for each set of password options; `value` a command line's word.
std::vector<ProgramForm> password_forms(std::string_view value);

// The passwords of the options that follow, in the same command, each of
// `found` that a program's password option names ("ldappasswd -w X -s
// Y"): a row's search goes on past its program. None when a search gave up.
std::optional<std::vector<Value>> later_option_values(std::string_view text, const std::vector<Value>& found,
                                                      std::string_view value);

// The logins of the user options that follow, in the same command, each
// of `found` ("sudo -u a -U b", "xfreerdp /u:a /gu:b"); `login` as for
// `login_forms`. None when a search gave up.
std::optional<std::vector<Value>> later_option_logins(std::string_view text, const std::vector<Value>& found,
                                                      std::string_view login);

// Whether the login at `start` follows an option that its command's
// program takes no value after ("systemctl --user show"), spaced.
bool follows_a_flag(std::string_view text, std::size_t start);

}  // namespace qel_observability::password_forms::detail
