// The things a script can make the fake do besides answering.
#pragma once

#include <nlohmann/json.hpp>

namespace qel_fake_mcp {

// Runs a list of actions (or one action object) in order; see the README.
void run_actions(const nlohmann::json& actions);

// Blocks until the process is killed.
[[noreturn]] void hang();

}  // namespace qel_fake_mcp
