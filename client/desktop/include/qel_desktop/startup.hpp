// The program's start: single instance, crash reporting, the legacy data
// move, logging, the built-in configuration, then the shell's loop.
#pragma once

#include <string>
#include <vector>

namespace qel_desktop {

struct ProgramArgs {
  bool test_bridge = false;  // headless, for browser tests
};

// Unknown arguments are ignored: the second launch passes whatever it got.
ProgramArgs parse_args(const std::vector<std::string>& args);

// The exit status of the program.
int run(int argc, char** argv);

}  // namespace qel_desktop
