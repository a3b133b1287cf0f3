// What the program tests of the masking roads read their answers and logs
// with: a text's lines, a text as a JSON line writes it, and the seed a
// seeded test draws with (QEL_PROPERTY_SEED replays another).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qel_desktop::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text as a JSON string writes it, without its quotes.
inline std::string json_escaped(const std::string& text) {
  const std::string dumped = nlohmann::json(text).dump();
  return dumped.substr(1, dumped.size() - 2);
}

// Whether a log holds the text, as the error stream writes it or as a
// daily file's JSON line does.
inline bool log_holds(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos || log.find(json_escaped(text)) != std::string::npos;
}

inline std::uint32_t property_seed(std::uint32_t fixed) {
  const char* chosen = std::getenv("QEL_PROPERTY_SEED");
  return chosen != nullptr ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : fixed;
}

}  // namespace qel_desktop::testing
