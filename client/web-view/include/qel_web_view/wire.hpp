// The JSON texts between the page and the shell, the same for every back end:
// page→shell {"id","command","args"}; answers {"id","ok":true,"value"} or
// {"id","ok":false,"error"}; events {"event","payload"}.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_web_view {

struct PageCall {
  std::int64_t id = 0;
  std::string command;
  qel_base::json::Value args;  // an object; a missing one reads as {}
};

// The reader's text on a malformed call.
std::expected<PageCall, std::string> decode_call(std::string_view text);

std::string answer_text(std::int64_t id, const std::expected<qel_base::json::Value, std::string>& outcome);
std::string event_text(std::string_view event, std::string_view payload_json);

}  // namespace qel_web_view
