// The report of the collector program's lowered CPU priority, written once
// logging runs (the lowering itself happens before any thread starts).
#pragma once

#include <expected>
#include <string>

#include "qel_platform/priority.hpp"

namespace qel_executor::collector::priority {

void report_process_priority(const std::expected<std::string, qel_platform::PriorityError>& outcome);

}  // namespace qel_executor::collector::priority
