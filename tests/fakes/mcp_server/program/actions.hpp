// The things a script can make the fake do besides answering.
#pragma once

#include <nlohmann/json.hpp>

namespace qel_fake_mcp {

// Runs a list of actions (or one action object) in order; see the README.
void run_actions(const nlohmann::json& actions);

// Reads and drops standard input to its end, then exits with code 0: an
// answer held while the caller lives.
[[noreturn]] void hold_until_eof();

// Blocks until the process is killed.
[[noreturn]] void hang();

}  // namespace qel_fake_mcp
