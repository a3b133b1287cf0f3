// One log event as a CLEF record: a compact JSON object, members in byte order.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qel_observability/log.hpp"
#include "qel_observability/seq.hpp"

namespace qel_observability::seq {

// "Verbose", "Debug", "Information", "Warning", "Error".
std::string_view clef_level(Level level);

// The line for `event`, handled at `handled_at`. Bytes that are not UTF-8
// arrive as U+FFFD, so every event gives a line.
std::string clef_line(const Event& event, const Properties& properties,
                      std::chrono::system_clock::time_point handled_at);

}  // namespace qel_observability::seq
