// An inbound frame read from its text without building its value: its type,
// what a refusal must name and what the decoded frame would weigh, so that a
// frame too heavy to decode is refused before it takes the memory it would
// fill.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/uuid.hpp"

namespace qel_desktop::bridge {

// What a decoded JSON value costs whatever its shape, beside its text: the
// unit in which frames and calls are weighed (see argument_bytes).
inline constexpr std::size_t kNodeBytes = 64;

struct FrameHead {
  std::string type;  // empty when the frame names none
  std::optional<qel_base::Uuid> trace_id;
  std::optional<qel_base::Uuid> session_id;  // the payload's when it names one, else the envelope's
  std::string tool_call_id;                  // the payload's; empty when it names none
  std::size_t frame_bytes = 0;               // as argument_bytes weighs the decoded frame, envelope and all
};

// None when the text is no well-formed JSON.
std::optional<FrameHead> read_frame_head(std::string_view text);

}  // namespace qel_desktop::bridge
