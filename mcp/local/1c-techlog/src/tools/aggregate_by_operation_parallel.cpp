#include "tools/aggregate_by_operation_parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using indexer::duckdb::Connection;

struct Part {
  GroupingResult result;
  FlowCounters counters;
};

// Hands out the directories in order, each once the rows in flight leave
// room for it, and keeps their results until the merge takes them.
class Schedule {
 public:
  explicit Schedule(std::span<const DirectoryRows> dirs) : dirs_(dirs), parts_(dirs.size()) {}

  // The next directory to group, or none once all are handed out or the
  // call has failed.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ == dirs_.size() || fits(dirs_[next_].rows); });
    if (stopped_ || next_ == dirs_.size()) return std::nullopt;
    in_flight_ += dirs_[next_].rows;
    return next_++;
  }

  void done(std::size_t dir, std::expected<Part, RpcError> part) {
    {
      std::lock_guard lock(mutex_);
      in_flight_ -= dirs_[dir].rows;
      parts_[dir] = std::move(part);
    }
    changed_.notify_all();
  }

  std::expected<Part, RpcError> wait_for(std::size_t dir) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return parts_[dir].has_value(); });
    auto part = std::move(*parts_[dir]);
    parts_[dir].reset();
    return part;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  bool fits(std::uint64_t rows) const { return in_flight_ == 0 || in_flight_ + rows <= rows_in_flight; }

  std::span<const DirectoryRows> dirs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stopped_ = false;
  std::vector<std::optional<std::expected<Part, RpcError>>> parts_;
};

std::expected<Part, RpcError> group_one(Connection& connection, const DirectoryRows& dir, const FlowWindow& window,
                                        const InfobaseSet* infobases) {
  Part part;
  if (auto grouped = group_directory(connection, dir, window, infobases, part.result, part.counters); !grouped)
    return std::unexpected(std::move(grouped.error()));
  return part;
}

void work(Connection& connection, Schedule& schedule, std::span<const DirectoryRows> dirs, const FlowWindow& window,
          const InfobaseSet* infobases) {
  while (const auto dir = schedule.take()) schedule.done(*dir, group_one(connection, dirs[*dir], window, infobases));
}

}  // namespace

std::expected<void, RpcError> group_directories(Connection& connection, std::span<const DirectoryRows> dirs,
                                                const FlowWindow& window, const InfobaseSet* infobases,
                                                GroupingResult& merged, FlowCounters& counters) {
  const auto threads = std::min<std::size_t>({dirs.size(), max_threads, std::max(1U, std::thread::hardware_concurrency())});
  // The connections go after the threads that use them.
  std::vector<Connection> connections;
  for (std::size_t i = 0; i < threads; ++i) {
    auto another = connection.another();
    if (!another) return std::unexpected(query::query_error("operations.query", another.error()));
    connections.push_back(std::move(*another));
  }
  Schedule schedule(dirs);
  std::vector<std::jthread> workers;
  for (auto& own : connections) {
    workers.emplace_back([&, &own = own] { work(own, schedule, dirs, window, infobases); });
  }
  for (std::size_t dir = 0; dir < dirs.size(); ++dir) {
    auto part = schedule.wait_for(dir);
    if (!part) {
      schedule.stop();
      return std::unexpected(std::move(part.error()));
    }
    merge(merged, std::move(part->result));
    counters.events += part->counters.events;
    counters.capped_long_calls += part->counters.capped_long_calls;
  }
  return {};
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
