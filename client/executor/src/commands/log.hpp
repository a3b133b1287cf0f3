// qel.log.write: the window's own records, masked, in the program log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/handler.hpp"

namespace qel_executor::commands::log {

// The most bytes of a record's message and of its context text.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
inline constexpr std::string_view kCutMark = " …[обрезано]";

// The text cut at a character boundary so that with the mark it stays
// within `max_bytes`; a text that fits is returned unchanged.
std::string cap_text(std::string_view text, std::size_t max_bytes = kMaxTextBytes);

std::shared_ptr<const qel_exec_proto::IpcHandler> handler();

}  // namespace qel_executor::commands::log
