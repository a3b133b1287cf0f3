// The login places and password forms of the programs of the host table
// (`qel_observability/host_programs.hpp`), as rows of the forms table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel_observability::password_forms::detail {

// A form and the words (its programs' names) a text must hold for it.
struct ProgramForm {
  std::vector<std::string_view> words;
  std::string form;
};

// A row for each set of user options the table's programs share, and one
// for the programs that take "login@host"; `login` is the group `login`
// and what stands before it in the value, `command` the rest of one
// command after a program's name.
std::vector<ProgramForm> login_forms(std::string_view login, std::string_view command);

// A row for each set of password options; `value` a command line's word.
std::vector<ProgramForm> password_forms(std::string_view value, std::string_view command);

// Whether the login at `start` follows an option that its command's
// program takes no value after ("systemctl --user show"), spaced.
bool follows_a_flag(std::string_view text, std::size_t start);

}  // namespace qel_observability::password_forms::detail
