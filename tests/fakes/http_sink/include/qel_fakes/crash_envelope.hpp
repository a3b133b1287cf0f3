// What a crash-report sink received: the event of an envelope and the
// places its frames name.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_fakes {

// The event of a crash-report envelope: its last line; null when it is none.
inline nlohmann::json crash_event(const std::string& body) {
  const auto last = body.rfind('\n', body.size() - 2);
  return nlohmann::json::parse(body.substr(last + 1), nullptr, false);
}

// Every `package` of the event's frames, live (threads) or of a crash (exception).
inline std::vector<std::string> frame_packages(const nlohmann::json& event) {
  std::vector<std::string> out;
  for (const char* part : {"exception", "threads"}) {
    if (!event.contains(part)) continue;
    for (const nlohmann::json& value : event[part]["values"]) {
      for (const nlohmann::json& frame : value["stacktrace"]["frames"]) out.push_back(frame.value("package", ""));
    }
  }
  return out;
}

}  // namespace qel_fakes
