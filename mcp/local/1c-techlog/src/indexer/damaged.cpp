/*
 * Opens the index for a round, sorts failures into busy, damaged and other, and sets a damaged
 * file aside as ".broken". Damage is recognised by text: open_failure puts the error's words into
 * human_message, and is_damaged_index_error later looks for its markers there. Setting aside
 * stamps the copy with the context's clock, and remove_stale_broken_copy measures the copy's age
 * from that stamp. The free-space check stands apart and keeps its state in a cache owned by the
 * caller.
 */
#include "indexer/damaged.hpp"

#include <fmt/format.h>

#include <system_error>

#include "format/volume_space.hpp"
#include "indexer/side_files.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer::damaged {
namespace {

namespace files = qel_platform::files;
using side_files::side_file_path;

// 604,800 seconds is seven days, counted from the stamp that move_aside leaves on the copy.
constexpr std::chrono::seconds broken_retention{604'800};
constexpr std::chrono::seconds free_space_reuse{5};

bool missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// An absent file counts as removed, so a repeated attempt after a partial one can still succeed.
std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
  auto removed = files::remove_file(path);
  if (!removed && !missing(removed.error())) return std::unexpected(removed.error().message());
  return {};
}

// An index need not have a ".wal" beside it, so a missing source is success and the target stays
// absent.
std::expected<void, std::string> rename_if_present(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec && !missing(ec)) return std::unexpected(ec.message());
  return {};
}

// A rename keeps the old modification time, so without this stamp an index last written eight days
// ago would count as past its retention as soon as it was set aside.
std::expected<void, std::string> stamp_now(const IndexContext& context, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(context.clock->now()), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// A server killed while DuckDB made the file leaves it empty, before the
// header; nothing in it to keep, so it is ours like a damaged index.
bool ours(const std::filesystem::path& path) {
  // If the size can't be read, file_size returns its maximum value and sets ec, so the file
  // doesn't pass as empty and the header check decides.
  std::error_code ec;
  const bool empty = std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec;
  return empty || side_files::has_duckdb_header(path);
}

// The log goes before the index. A failure in either log step leaves the index at its path, and a
// new index is never created there beside the old one's log. A ".wal" left by an earlier broken
// copy is deleted first, so that it can't be paired with the new copy.
std::expected<void, std::string> move_aside(const IndexContext& context, const std::filesystem::path& index_path,
                                            const std::filesystem::path& broken) {
  if (!ours(index_path)) {
    return std::unexpected(fmt::format("{} не является файлом DuckDB, оставлен как есть", index_path.string()));
  }
  const auto broken_wal = side_file_path(broken, ".wal");
  if (auto r = remove_if_present(broken_wal); !r) return r;
  if (auto r = rename_if_present(side_file_path(index_path, ".wal"), broken_wal); !r) return r;
  std::error_code ec;
  std::filesystem::rename(index_path, broken, ec);
  if (ec) return std::unexpected(ec.message());
  return stamp_now(context, broken);
}

// The log is deleted first because remove_stale_broken_copy looks for the main file. If deleting
// the log fails, the main file remains and the next call tries again; in the reverse order a
// leftover log would no longer be noticed.
std::expected<void, std::string> remove_broken(const std::filesystem::path& broken) {
  if (!ours(broken)) {
    return std::unexpected(fmt::format("{} не является файлом DuckDB, оставлен как есть", broken.string()));
  }
  if (auto r = remove_if_present(side_file_path(broken, ".wal")); !r) return r;
  return remove_if_present(broken);
}

}  // namespace

JobError open_failure(const std::filesystem::path& index_path, const index_error::IndexError& error) {
  return JobError{"QEL_E_INDEX_OPEN",
                  fmt::format("Не открылся DuckDB-индекс {}: {}", index_path.string(), error.to_string())};
}

std::expected<duckdb::Connection, JobError> index_busy(const IndexContext& context,
                                                       const std::filesystem::path& index_path,
                                                       const schema::LockRetryPolicy& policy) {
  auto connection = schema::ensure_schema(context, index_path, policy);
  if (connection) return std::move(*connection);
  // A lock is an expected state with its own code and a message asking to retry. Other kinds of
  // failure become QEL_E_INDEX_OPEN with the error text included, which the damage check needs.
  if (connection.error().kind == index_error::IndexError::Kind::Locked) {
    context.line(fmt::format("busy, round skipped ({})", connection.error().error));
    return std::unexpected(JobError{"QEL_E_INDEX_BUSY", std::string(busy_human_message)});
  }
  return std::unexpected(open_failure(index_path, connection.error()));
}

// Matches case-sensitive substrings, so a prefix does no harm: "Не подрезался DuckDB-индекс:
// Corrupt database file" is recognised.
bool is_damaged_index_error(std::string_view text) {
  for (std::string_view marker :
       {"Failed to delete all rows from index", "not a valid DuckDB database file", "Corrupt database file"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Success means just that the path is free for an empty index; set_aside_if_damaged still returns
// the original error, so the current operation fails. If the move fails, the original code is kept
// and the reason is appended to its message.
std::expected<void, JobError> handle_damaged_index(const IndexContext& context,
                                                   const std::filesystem::path& index_path, const JobError& error) {
  const auto broken = side_file_path(index_path, ".broken");
  if (auto moved = move_aside(context, index_path, broken); !moved) {
    return std::unexpected(JobError{
        error.qel_code, fmt::format("{}; испорченный файл не удалось отложить: {}", error.human_message, moved.error())});
  }
  context.line(fmt::format(
      "WARN index file is damaged ({}); moved aside to {}, indexing starts over from an empty index",
      error.human_message, broken.string()));
  return {};
}

// Returns nothing for a pruning error without a damage marker, leaving the caller to treat it as
// an ordinary failure.
std::optional<JobError> damaged_prune_error(std::string_view db_error) {
  auto text = fmt::format("Не подрезался DuckDB-индекс: {}", db_error);
  if (!is_damaged_index_error(text)) return std::nullopt;
  return JobError{"QEL_E_INDEX_OPEN", std::move(text)};
}

void remove_stale_broken_copy(const IndexContext& context, const std::filesystem::path& index_path) {
  const auto broken = side_file_path(index_path, ".broken");
  auto written = files::modified_time(broken);
  std::expected<void, std::string> removed;
  if (!written) {
    if (missing(written.error())) return;
    removed = std::unexpected(written.error().message());
  } else {
    const auto now = context.clock->now();
    // A stamp in the future, as after the clock was set back, keeps the copy. At 604,799 seconds
    // of age it is kept, at 604,800 it is removed.
    if (*written > now || now - *written < broken_retention) return;
    removed = remove_broken(broken);
  }
  if (removed) {
    context.line(fmt::format("stale broken copy of {} removed after the retention term", index_path.string()));
  } else {
    context.line(fmt::format("WARN removing the stale broken copy of {} failed: {}; next round will retry",
                             index_path.string(), removed.error()));
  }
}

std::optional<FreeSpace> check_free_space(const IndexContext& context, const std::filesystem::path& index_path,
                                          FreeSpaceCache& cache) {
  const auto now = context.clock->steady_now();
  // The steady clock keeps wall-clock changes from stretching or cutting the reuse term. With a
  // measurement at second 100, a call at 104 gets the cached numbers and one at 105 measures
  // again. The cache doesn't record a path, so one cache must serve a single index volume.
  if (cache.measured_at && now - *cache.measured_at < free_space_reuse) {
    return FreeSpace{cache.free_bytes, cache.total_bytes};
  }
  auto space = format::stream::volume_space(side_files::index_dir(index_path));
  if (!space) {
    // The warning is given once per cache, since warned is not reset here. measured_at stays as it
    // was, so the next call measures again instead of reusing old numbers.
    if (!cache.warned) {
      context.line(fmt::format("WARN free space of the index volume not measured, appending goes on: {}",
                               space.error().text));
      cache.warned = true;
    }
    return std::nullopt;
  }
  cache.measured_at = now;
  cache.free_bytes = space->free_bytes;
  cache.total_bytes = space->total_bytes;
  return FreeSpace{space->free_bytes, space->total_bytes};
}

}  // namespace qel_techlog_server::indexer::damaged
