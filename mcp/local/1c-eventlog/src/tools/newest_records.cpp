#include "tools/newest_records.hpp"

#include <algorithm>

namespace qel_eventlog_server::tools {

void NewestRecords::offer(format::EventlogRecord record) {
  total_ += 1;
  records_.push_back(std::move(record));
  // Sorting only when twice the limit is held keeps the cost per offer small
  // and the memory bounded.
  if (records_.size() >= 2 * limit_) keep_newest();
}

std::vector<format::EventlogRecord> NewestRecords::finish() && {
  keep_newest();
  return std::move(records_);
}

void NewestRecords::keep_newest() {
  std::ranges::stable_sort(records_, [](const auto& a, const auto& b) { return a.datetime > b.datetime; });
  if (records_.size() > limit_) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(limit_), records_.end());
}

}  // namespace qel_eventlog_server::tools
