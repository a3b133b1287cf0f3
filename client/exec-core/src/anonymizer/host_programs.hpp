// Where on the command lines of the programs that take a host
// (`qel_observability/host_programs.hpp`) a host stands.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel_exec_core::anonymizer::remasker {

// Whether the text at `from` is the value of a host option of the program
// its command runs: after the option and blanks ("psql -h sql", "ssh -J sql"),
// glued to it ("psql -hsql", "mstsc /v:sql") or after "=" ("psql -h=sql"); a
// quote before the value allowed. The same options of any other program
// ("du -h sql") are none. An option named as a host key ("--host",
// "-ComputerName") is a host's under any program, as the key is. An option
// that takes a host only in a list ("ansible -i sql,") takes it where
// `in_list`.
bool after_host_option(std::string_view text, std::size_t from, bool in_list);

// Whether a word that starts at `from` with a letter is glued to a
// one-letter host option of its program ("psql -hsql"): the letter before
// it is the option's, so the word stands whole there.
bool glued_to_host_option(std::string_view text, std::size_t from);

// Whether the text at `from` is the host argument of a network tool: its
// first argument, the options before it and their values aside ("ssh sql",
// "ping -c1 sql", "nc -zv sql 1541", "dig +short sql", "getent hosts sql"), on the same line
// and in the same command.
bool host_argument(std::string_view text, std::size_t from);

}  // namespace qel_exec_core::anonymizer::remasker
