/*
 * Owns the life of one PDH query: opening it with its counters, sampling it, reading values and
 * closing it. Callers hold positions in a list of handles, not the handles themselves, and a
 * position is valid until the query is closed. Values are read after a collect, which takes the
 * sample for the whole query. A failed opening is spaced out by a backoff state that the caller
 * keeps and passes in.
 */
#include <algorithm>

#include <fmt/format.h>

#include "qel_executor/collector/oscounters/windows.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::oscounters::windows {
namespace {

namespace log = qel_observability;

// Added first, so it takes position 0; the first volume then has 1 to 5 and the second 6 to 10.
constexpr std::string_view kQueuePath = "\\System\\Processor Queue Length";

// The five counters of a volume, in VolumeCounters order.
constexpr std::string_view kDiskCounters[] = {
    "Avg. Disk sec/Read", "Avg. Disk sec/Write", "Current Disk Queue Length", "Disk Read Bytes/sec",
    "Disk Write Bytes/sec",
};

}  // namespace

std::string to_string(const CounterValueError& error) {
  switch (error.kind) {
    case CounterValueError::Kind::Missing:
      return fmt::format("counter {} is not in this query", error.counter);
    case CounterValueError::Kind::Format:
      return fmt::format("PdhGetFormattedCounterValue failed with PDH status 0x{:08X}, CStatus 0x{:08X}", error.status,
                         error.counter_status);
    case CounterValueError::Kind::NotReady:
      return fmt::format("counter value is not ready: CStatus 0x{:08X}", error.counter_status);
  }
  // Reached only when kind holds none of the enumerators above.
  return {};
}

// Returns the position of the new handle in counters, not the handle. On failure the list is left
// as it was.
std::expected<std::size_t, PdhError> add_counter(qel_platform::perf::PerfQuery& query,
                                                 std::vector<std::size_t>& counters, std::string_view path) {
  auto handle = query.add_counter(path);
  if (!handle) return std::unexpected(PdhError{"PdhAddEnglishCounterW", handle.error().status});
  counters.push_back(*handle);
  return counters.size() - 1;
}

bool PdhQuery::reopen(ReopenBackoff& backoff, const std::vector<std::string>& volumes) {
  if (is_open()) return true;
  // Each call made during the wait uses up one skip and returns false without touching PDH.
  if (backoff.skip > 0) {
    --backoff.skip;
    return false;
  }
  const auto opened = [&]() -> std::expected<void, PdhError> {
    auto query = source_->open_query();
    if (!query) return std::unexpected(PdhError{"PdhOpenQueryW", query.error().status});
    std::vector<std::size_t> counters;
    auto queue = add_counter(**query, counters, kQueuePath);
    if (!queue) return std::unexpected(queue.error());
    std::vector<VolumeCounters> entries;
    for (const auto& volume : volumes) {
      std::size_t indices[std::size(kDiskCounters)] = {};
      for (std::size_t i = 0; i < std::size(kDiskCounters); ++i) {
        auto index = add_counter(**query, counters, fmt::format("\\LogicalDisk({}:)\\{}", volume, kDiskCounters[i]));
        // One counter that cannot be added fails the whole opening, so an open query has all five
        // counters for every volume it lists.
        if (!index) return std::unexpected(index.error());
        indices[i] = *index;
      }
      entries.push_back({volume, indices[0], indices[1], indices[2], indices[3], indices[4]});
    }
    // Members change only after everything has succeeded, so a failed attempt leaves no query with
    // half of its counters.
    query_ = std::move(*query);
    counters_ = std::move(counters);
    volumes_ = std::move(entries);
    queue_counter_ = *queue;
    return {};
  }();
  if (opened) {
    backoff = ReopenBackoff{};
    return true;
  }
  // The half-built query goes with the lambda's locals.
  log::warn("qel::collector", "PDH query not opened", {{"error", opened.error().text()}});
  backoff.skip = backoff.next_skip;
  // With next_skip at 4, the next four calls are skipped, and another failure after them makes the
  // wait eight, where it stays. A success resets both numbers.
  backoff.next_skip = static_cast<std::uint8_t>(std::min(2 * backoff.next_skip, 8));
  return false;
}

void PdhQuery::close() {
  query_.reset();
  counters_.reset();
  volumes_.clear();
  queue_counter_ = 0;
}

std::expected<void, PdhError> PdhQuery::collect() {
  if (!query_) return std::unexpected(PdhError{"PdhCollectQueryData", qel_platform::perf::status_no_data});
  auto collected = query_->collect();
  if (!collected) return std::unexpected(PdhError{"PdhCollectQueryData", collected.error().status});
  return {};
}

std::expected<double, CounterValueError> PdhQuery::value(std::size_t counter) const {
  if (!counters_ || counter >= counters_->size()) {
    return std::unexpected(CounterValueError{CounterValueError::Kind::Missing, counter, 0, 0});
  }
  // query_ needs no check of its own here: it is set and cleared together with counters_, which
  // was tested above.
  const auto value = query_->value((*counters_)[counter]);
  if (!value) {
    return std::unexpected(
        CounterValueError{CounterValueError::Kind::NotReady, counter, 0, qel_platform::perf::status_invalid_data});
  }
  return *value;
}

}  // namespace qel_executor::collector::oscounters::windows
