// The handle through which every reader and writer works on metrics.sqlite:
// opening with its retries and migrations, meta records, the writer stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_metrics_store/config.hpp"
#include "qel_metrics_store/error.hpp"

struct sqlite3;

namespace qel_platform {
class Clock;
}

namespace qel_sqlite {
class StatementCache;
}

namespace qel_metrics_store {

namespace sql {
using qel_sqlite::StatementCache;
}
namespace fairness {
struct FairnessState;
}

// Closes a connection; the handle and the openers of other subsystems own
// connections through it.
struct ConnectionCloser {
  void operator()(sqlite3* connection) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The read-only look every opening takes first: succeeds for a store of a
// version this build knows, a missing file and a blank one, else gives why
// the file cannot be read. Makes no file beside the store and changes none.
StoreResult<void> check_readable(const std::filesystem::path& path);

// Up to `count` first bytes of the file at `path`, read through SQLite's
// file layer: a descriptor of our own closed beside this process's
// connections would drop their locks on POSIX.
StoreResult<std::string> file_head(const std::filesystem::path& path, std::size_t count);

// The retried opening sequence: open, settings, version check and the
// migrations in one BEGIN IMMEDIATE. `clock` paces the attempts.
StoreResult<Connection> open_connection(const std::filesystem::path& path, const qel_platform::Clock& clock);

class MetricsStore {
 public:
  // Creates the parent folder, opens and migrates the file, and registers
  // the handle for writer fairness.
  static StoreResult<MetricsStore> open(const std::filesystem::path& path, StoreConfig config,
                                        std::shared_ptr<const qel_platform::Clock> clock);

  MetricsStore(MetricsStore&&) noexcept;
  MetricsStore& operator=(MetricsStore&&) noexcept;
  ~MetricsStore();

  const std::filesystem::path& path() const;
  const StoreConfig& config() const;
  const qel_platform::Clock& clock() const;
  sqlite3* connection() const;
  sql::StatementCache& statements();
  fairness::FairnessState& fairness();

  // The writer's side of the hand-off, after every committed write.
  void yield_after_commit();

  StoreResult<std::optional<std::string>> meta_get(std::string_view key);
  StoreResult<void> meta_set(std::string_view key, std::string_view value);
  StoreResult<void> meta_delete(std::string_view key);
  // The trimmed value as a decimal integer; none when absent or not a number.
  std::optional<std::int64_t> meta_get_i64(std::string_view key);
  // Records the schema version and the writer role of this process.
  StoreResult<void> stamp_writer();
  StoreResult<std::optional<std::int64_t>> find_series_id(std::string_view source, std::string_view name);

  // Rows per cleanup delete batch, adapted by the batched deletion.
  std::int64_t& cleanup_batch();
  // The largest raw-call id seen when the raw calls' ceiling was last checked.
  std::optional<std::int64_t>& last_ops_raw_id();
  // Set for the rest of a maintenance pass once a reader holds the
  // write-ahead log at the pass's bound: the pass writes no more.
  bool& log_held();

 private:
  struct Impl;
  explicit MetricsStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The program data directory joined with "metrics.sqlite"; none when the
// directory cannot be resolved.
std::optional<std::filesystem::path> default_path();

}  // namespace qel_metrics_store
