// The whole life of qel-executor from its arguments to its exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel_executor::main {

// Logs where each adapter program was found, and warns of one found in none
// of the places a start looks in.
void report_adapters(const std::optional<std::filesystem::path>& program_dir);

int run_program(const std::vector<std::string>& args);

}  // namespace qel_executor::main
