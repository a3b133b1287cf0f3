// An index file met in a state other than ready: held by another opener,
// damaged, or with a set-aside copy and free-space checks around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/context.hpp"
#include "indexer/duckdb/connection.hpp"
#include "indexer/schema.hpp"
#include "long_op/manager.hpp"

namespace qel_techlog_server::indexer::damaged {

using long_op::manager::JobError;

inline constexpr std::string_view busy_human_message =
    "Индекс техжурнала сейчас занят, повторите через несколько минут; фоновый сборщик допишет его сам";

// A read-write connection with the schema in place, or the round's busy or
// open failure.
std::expected<duckdb::Connection, JobError> index_busy(const IndexContext& context,
                                                       const std::filesystem::path& index_path,
                                                       const schema::LockRetryPolicy& policy);

// The open failure of a round, as index_busy reports it.
JobError open_failure(const std::filesystem::path& index_path, const index_error::IndexError& error);

bool is_damaged_index_error(std::string_view text);

// Moves the index and its log aside as ".broken" so the next open starts an
// empty index. A file without DuckDB's header is not ours to move: it is
// refused and left where it is, unless it is empty (a creation cut short).
std::expected<void, JobError> handle_damaged_index(const IndexContext& context,
                                                   const std::filesystem::path& index_path, const JobError& error);

template <typename T>
std::expected<T, JobError> set_aside_if_damaged(const IndexContext& context, const std::filesystem::path& index_path,
                                                std::expected<T, JobError> result) {
  if (result || !is_damaged_index_error(result.error().human_message)) return result;
  if (auto moved = handle_damaged_index(context, index_path, result.error()); !moved) {
    return std::unexpected(moved.error());
  }
  return result;
}

std::optional<JobError> damaged_prune_error(std::string_view db_error);

void remove_stale_broken_copy(const IndexContext& context, const std::filesystem::path& index_path);

struct FreeSpaceCache {
  std::optional<std::chrono::steady_clock::time_point> measured_at;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool warned = false;
};

struct FreeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

std::optional<FreeSpace> check_free_space(const IndexContext& context, const std::filesystem::path& index_path,
                                          FreeSpaceCache& cache);

}  // namespace qel_techlog_server::indexer::damaged
