// The forms in which a secret could stand in what the program sends or
// writes, for tests that look for none of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qel_desktop::testing {

// What the program writes in a secret's place.
inline constexpr std::string_view kHidden = "[скрыто: секрет]";

// The secret as written, JSON-escaped and \u-escaped.
inline std::vector<std::string> json_forms(const std::string& secret) {
  const std::string json = nlohmann::json(secret).dump();
  const std::string ascii = nlohmann::json(secret).dump(-1, ' ', true);
  return {secret, json.substr(1, json.size() - 2), ascii.substr(1, ascii.size() - 2)};
}

// Bytes with their control bytes escaped as a log line and as JSON escape them.
inline std::vector<std::string> control_escaped(const std::string& bytes) {
  std::vector<std::string> out;
  for (const char* escape : {"\\u{{{:x}}}", "\\u{:04x}"}) {
    std::string escaped;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      escaped += byte < 0x20 ? fmt::format(fmt::runtime(escape), byte) : std::string(1, c);
    }
    out.push_back(std::move(escaped));
  }
  return out;
}

}  // namespace qel_desktop::testing
