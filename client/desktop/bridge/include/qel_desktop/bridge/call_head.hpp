// A tool call read from its frame's text without building its value: what
// its refusal must name and what its payload weighs, so that a call too
// heavy to decode is answered before it takes the memory it would fill.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/uuid.hpp"

namespace qel_desktop::bridge {

// What a decoded JSON value costs whatever its shape, beside its text: the
// unit in which calls are weighed (see argument_bytes).
inline constexpr std::size_t kNodeBytes = 64;

struct CallHead {
  std::optional<qel_base::Uuid> trace_id;
  std::optional<qel_base::Uuid> session_id;  // the payload's when it names one, else the envelope's
  std::string tool_call_id;                  // empty when the payload names none
  std::size_t payload_bytes = 0;             // as argument_bytes weighs the decoded payload
};

// None when the text is no tool_call envelope or no well-formed JSON.
std::optional<CallHead> read_call_head(std::string_view text);

}  // namespace qel_desktop::bridge
