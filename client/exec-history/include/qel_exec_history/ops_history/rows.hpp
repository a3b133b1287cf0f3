// One infobase's operations of an hour turned into the hour rows of the
// metrics store, and the users that count as active.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "qel_exec_history/ops_history/answer.hpp"
#include "qel_metrics_store/ops_write.hpp"

namespace qel_exec_history::ops_history::answer {

// Present, not empty and not the technical "defuser" in any letter case.
bool counts_as_user(const std::optional<std::string>& user);

// One row per operation that has calls, in answer order. Operations of the
// catch-all rule "call" get neither a sketch nor raw calls.
std::vector<qel_metrics_store::OperationHourStats> operation_rows(const std::vector<OperationAnswer>& operations,
                                                                  std::int64_t hour, bool keep_raw);

// Every counting user of every call, duplicates included, in answer order.
void call_users(const std::vector<OperationAnswer>& operations, const std::function<void(std::string_view)>& visit);

}  // namespace qel_exec_history::ops_history::answer
