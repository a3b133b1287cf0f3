// What the program tests of the masking roads read their answers and logs
// with: a text's lines, a text as a JSON line writes it, the lines the
// logs relayed, and the seed a seeded test draws with (QEL_PROPERTY_SEED
// replays another).
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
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

// The lines a server's error stream relayed, as the daily file and the
// error stream write them.
inline std::string relayed_in_file(const std::string& log) {
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const nlohmann::json line = nlohmann::json::parse(log.substr(at, end - at), nullptr, false);
    if (line.is_object() && line.value("target", "") == "mcp.subprocess") out += line["fields"].value("message", "") + "\n";
    at = end + 1;
  }
  return out;
}

inline std::string relayed_on_stream(const std::string& stream) {
  constexpr std::string_view kTarget = "mcp.subprocess: ";
  std::string out;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t end = std::min(stream.find('\n', at), stream.size());
    const std::string_view line = std::string_view(stream).substr(at, end - at);
    if (const std::size_t target = line.find(kTarget); target != std::string_view::npos) {
      out += std::string(line.substr(target + kTarget.size())) + "\n";
    }
    at = end + 1;
  }
  return out;
}

inline std::uint32_t property_seed(std::uint32_t fixed) {
  const char* chosen = std::getenv("QEL_PROPERTY_SEED");
  return chosen != nullptr ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : fixed;
}

}  // namespace qel_desktop::testing
