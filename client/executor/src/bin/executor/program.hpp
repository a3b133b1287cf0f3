// The whole life of qel-executor from its arguments to its exit code.
#pragma once

#include <string>
#include <vector>

namespace qel_executor::main {

int run_program(const std::vector<std::string>& args);

}  // namespace qel_executor::main
