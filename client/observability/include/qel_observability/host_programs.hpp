// The programs that take a host, a login or a password on their command
// lines, each with the options its manual gives: the one table that the
// anonymizer, the error-stream relay, the log mask and the secrets' forms
// read, so that every road judges a command line alike ("psql -h sql -U
// kadr" holds a host and a login; "du -h sql" neither). Its rows are the
// database, 1C and Windows tools and every program shell completion
// completes a host name for, with the options it completes one after.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace qel_observability::host_programs {

// An option list is blank-separated, as the manual spells each option: a
// one-letter one ("-U") takes its value glued or after blanks, as getopt
// reads it; a longer one ("--user", "-host") after "=" or blanks; one
// ending in ":" ("/u:") glued; one ending in "?" ("-p?") only glued, its
// value optional. A password option ending in "+" and a mark ("-u+,")
// takes the password after that mark of the login it is given
// ("-u login,PW"). An empty list is a program that has none.
struct HostProgram {
  std::string_view name;  // lowered, without ".exe"
  // Options whose value is a host; one ending in ',' takes a host only in
  // a list ("ansible -i sql," and not an inventory file). An option named
  // as a host key ("--host") is a host's under any program.
  std::string_view hosts{};
  // Options whose value is a login (a DN's cn= or uid= one: "-D cn=x,…").
  std::string_view users{};
  // Options whose value is a password; a password file or a prompt is none.
  std::string_view passwords{};
  // Whether an argument "login@host" names a login ("ssh kadr@sql").
  bool user_at_host = false;
  // Whether its first argument, the options before it and their values
  // aside, is a host ("ssh sql").
  bool host_argument = false;
  // The letters of its one-letter options that take a value of any shape;
  // any other takes one only of digits ("ping -c 1 sql").
  std::string_view any_value{};
  std::string_view option_openers = "-";
  // Words its host argument follows ("getent hosts sql"); empty where the
  // host is the first argument.
  std::string_view host_after{};
  // The signs its host argument may be glued after ("xhost +sql").
  std::string_view host_signs{};
  // Options of more than one letter that take a value which is no host
  // (a file, a command, a port: "nmap -iL hosts.txt").
  std::string_view takes_value{};
  // Options the manual gives no value for, which take none though another
  // program's same option does ("systemctl --user show").
  std::string_view flags{};
  // Options whose value is "[user@]host" in the manual, the login before the
  // host, the first of a list ("systemctl -H kadr@sql", "ssh -J kadr@jump");
  // an ssh_config key given with -o is written glued to it ("-oProxyJump=").
  std::string_view user_at_options{};
};

std::span<const HostProgram> programs();

// The row a command word names ("psql", "/usr/bin/ssh", "SQLCMD.EXE"), or none.
const HostProgram* program_named(std::string_view word);

// The command `at` stands in, up to `at`: from the line's start or the last
// ";", "|", "&", "(" or "`" on, none of them inside quotes.
std::string_view command_before(std::string_view text, std::size_t at);

// The words of a command line: blank-separated, a quoted part one word
// with what is glued to it ("-e 'mirror files; bye'").
std::vector<std::string_view> command_words(std::string_view command);

// The nearest program of the table before `at` in its command.
const HostProgram* program_before(std::string_view text, std::size_t at);

// Whether `option`, as written, is one of `list` (one-letter ones by
// case, longer ones in any case, as PowerShell and 1C read them); marks
// of the list's notation ignored.
bool lists_option(std::string_view list, std::string_view option);

}  // namespace qel_observability::host_programs
