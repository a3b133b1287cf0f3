// The programs that take a host on their command lines, as shell completion
// knows them (the programs it completes a host name for, and the options it
// completes one after): the one table every mask reads when it judges
// whether a word of letters is a host ("psql -h sql") or an ordinary word
// ("du -h sql"), and that tests draw their command lines from.
#pragma once

#include <span>
#include <string_view>

namespace qel_exec_core::anonymizer {

struct HostProgram {
  std::string_view name;  // lowered, without ".exe"
  // Blank-separated options whose value is a host; one ending in ',' takes a
  // host only in a list ("ansible -i sql," and not an inventory file). An
  // option named as a host key ("--host") is a host's under any program
  // and is not listed.
  std::string_view host_options{};
  // Whether its first argument, the options before it and their values
  // aside, is a host ("ssh sql").
  bool host_argument = false;
  // The letters of its one-letter options that take a value of any shape;
  // any other takes one only of digits ("ping -c 1 sql").
  std::string_view any_value{};
  std::string_view option_openers = "-";
  // Blank-separated words its host argument follows ("getent hosts sql");
  // empty where the host is the first argument.
  std::string_view host_after{};
  // The signs its host argument may be glued after ("xhost +sql", "xhost
  // -sql"); a sign alone is no host.
  std::string_view host_signs{};
};

std::span<const HostProgram> host_programs();

}  // namespace qel_exec_core::anonymizer
