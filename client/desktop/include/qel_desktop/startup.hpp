// The program's start: single instance, crash reporting, the legacy data
// move, logging, the built-in configuration, then the shell's loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel_desktop {

struct ProgramArgs {
  bool test_bridge = false;  // headless, for browser tests
  // --session-url=<url>, honoured only with the test bridge: the assistant
  // service to use instead of the page's built-in address.
  std::optional<std::string> session_url;
};

// Unknown arguments are ignored: the second launch passes whatever it got.
ProgramArgs parse_args(const std::vector<std::string>& args);

// The exit status of the program.
int run(int argc, char** argv);

}  // namespace qel_desktop
