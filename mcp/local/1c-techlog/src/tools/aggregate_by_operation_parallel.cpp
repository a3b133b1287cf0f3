/*
 * Spreads the directories of a window over worker threads, each with a connection of its own, and
 * merges their groupings. Workers take pieces from a shared schedule until it has none left, and
 * the one that completes a directory groups it and hands the part back. Meanwhile the calling
 * thread waits for the parts in directory order, so neither the merge nor the reported error
 * depends on which thread finishes first.
 */
#include "tools/aggregate_by_operation_parallel.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using indexer::duckdb::Connection;

// The first failed piece in row order gives the directory's reply.
std::expected<Part, RpcError> group_read(Connection& connection, const DirectoryRows& dir, PieceRows&& read,
                                         const FlowWindow& window, const InfobaseSet* infobases) {
  std::vector<InputRows> pieces;
  for (auto& piece : read) {
    if (!piece) return std::unexpected(std::move(piece.error()));
    pieces.push_back(std::move(*piece));
  }
  read.clear();
  Part part;
  auto grouped = group_pieces(connection, dir, std::move(pieces), window, infobases, part.counters);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  part.result = std::move(*grouped);
  return part;
}

// The thread that reads a directory's last piece groups the directory.
void work(Connection& connection, Schedule& schedule, std::span<const DirectoryRows> dirs, const FlowWindow& window,
          const InfobaseSet* infobases) {
  while (const auto task = schedule.take()) {
    const auto& dir = dirs[task->dir];
    auto read = schedule.piece_read(*task, read_piece(connection, dir, task->rowids, window, infobases));
    // A failed read or grouping goes to the schedule too: the directory's rows leave the in-flight
    // count and the caller waiting for this part wakes.
    if (read) schedule.done(task->dir, group_read(connection, dir, std::move(*read), window, infobases));
  }
}

}  // namespace

std::expected<void, RpcError> group_directories(Connection& connection, std::span<const DirectoryRows> dirs,
                                                const FlowWindow& window, const InfobaseSet* infobases,
                                                GroupingResult& merged, FlowCounters& counters,
                                                const ScheduleLimits& limits) {
  auto own_limits = limits;
  // hardware_concurrency may return 0, which becomes one thread; 16 cores under a limit of 8 give
  // 8.
  own_limits.threads = std::clamp(std::thread::hardware_concurrency(), 1U, std::max(limits.threads, 1U));
  Schedule schedule(dirs, own_limits);
  const auto threads = std::min<std::size_t>(schedule.pieces(), own_limits.threads);
  // The connections go after the threads that use them.
  std::vector<Connection> connections;
  for (std::size_t i = 0; i < threads; ++i) {
    auto another = connection.another();
    if (!another) return std::unexpected(query::query_error("operations.query", another.error()));
    connections.push_back(std::move(*another));
  }
  std::vector<std::jthread> workers;
  // The connections are all open before the first thread starts, because growing the vector would
  // move those the threads refer to.
  for (auto& own : connections) {
    workers.emplace_back([&, &own = own] { work(own, schedule, dirs, window, infobases); });
  }
  std::vector<GroupingResult> parts;
  parts.push_back(std::move(merged));
  for (std::size_t dir = 0; dir < dirs.size(); ++dir) {
    auto part = schedule.wait_for(dir);
    if (!part) {
      // Leaving the scope joins the workers, so they are told to take no more pieces; otherwise
      // they would first work through the remaining directories.
      schedule.stop();
      return std::unexpected(std::move(part.error()));
    }
    parts.push_back(std::move(part->result));
    counters.events += part->counters.events;
    counters.capped_long_calls += part->counters.capped_long_calls;
  }
  merged = merge_parts(std::move(parts));
  return {};
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
