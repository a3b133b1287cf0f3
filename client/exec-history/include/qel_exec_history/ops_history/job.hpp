// The index job of a round: `index_techlog` started as a long operation,
// polled, cancelled on a busy cluster or a spent budget, and read back into
// an outcome or a SourceError; and the once-an-hour low-disk note.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_exec_history/ops_history/source_error.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_history::ops_history {

using Json = qel_base::json::Value;
using std::chrono::nanoseconds;

struct JobSettings {
  std::uint64_t read_cap_heavy_bytes = 2'147'483'648;
  std::uint64_t read_cap_light_bytes = 536'870'912;
  std::uint64_t read_rate_bytes_per_sec = 33'554'432;
  nanoseconds job_budget = std::chrono::seconds(1800);
  nanoseconds poll_interval = std::chrono::seconds(5);
  nanoseconds stop_grace = std::chrono::seconds(120);
  double cpu_percent = 70.0;
  double disk_busy_percent = 50.0;
  double disk_queue = 2.0;
  nanoseconds check_every = std::chrono::seconds(2);
  nanoseconds busy_stop = std::chrono::seconds(300);
};

struct JobRequest {
  std::optional<std::int64_t> prune_before;
  std::optional<std::int64_t> thin_before;
  std::int64_t from = 0;
  bool heavy_allowed = false;
  bool compact_requested = false;
};

enum class AppendStop { End, RoundCap, SizeLimit, LowDisk, Load, Cancelled };
// The word of the stop, "unknown" when there is none.
std::string_view stop_text(const std::optional<AppendStop>& stop);

struct ReadStats {
  std::uint64_t read_bytes = 0;
  std::uint64_t load_paused_ms = 0;
  std::uint64_t load_pauses = 0;
  std::uint64_t read_paused_ms = 0;
  std::uint64_t read_pauses = 0;
  bool load_stopped = false;
  std::optional<AppendStop> append_stop;
  friend bool operator==(const ReadStats&, const ReadStats&) = default;
};

struct LowDiskNote {
  std::optional<std::string> disk;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const LowDiskNote&, const LowDiskNote&) = default;
};

struct IndexJobOutcome {
  IndexReport report;
  std::optional<LowDiskNote> low_disk;
  ReadStats read_stats;
  std::uint64_t total_events = 0;
  std::uint64_t skipped_count = 0;
  bool complete = false;
};

struct JobResult {
  std::expected<IndexJobOutcome, SourceError> outcome;
  nanoseconds cpu{0};
};

// The long operation as the job loop sees the server.
class IndexJobClient {
 public:
  virtual ~IndexJobClient() = default;
  virtual boost::asio::awaitable<std::expected<Json, SourceError>> start() = 0;
  virtual boost::asio::awaitable<std::expected<Json, SourceError>> status(std::string job_id) = 0;
  virtual boost::asio::awaitable<std::expected<void, SourceError>> cancel(std::string job_id) = 0;
  virtual std::optional<cluster_busy::HoldReason> cluster_busy() = 0;
};

struct StillRunning {};
using JobStatus = std::variant<StillRunning, IndexJobOutcome, SourceError>;

ReadStats read_stats(const Json& answer);
JobStatus parse_job_status(const Json& answer);
void skipped_files(const Json& answer, std::uint64_t skipped_count);
Json build_index_args(const JobRequest& request, const JobSettings& settings, const index_limit::IndexLimits& limits,
                      const qel_exec_core::ZoneOffsetAt& zone);
boost::asio::awaitable<std::expected<IndexJobOutcome, SourceError>> job_loop(IndexJobClient& client,
                                                                             const JobSettings& settings,
                                                                             qel_exec_proto::Timer& timer);

// The text of a hold reason as the logs give it.
std::string_view hold_text(cluster_busy::HoldKind kind);

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::low_disk {

// After an incomplete outcome with a low-disk record: at most one note an hour.
bool check(std::optional<std::int64_t>& state, std::int64_t now, const LowDiskNote& note);
// After a complete outcome.
void resumed(std::optional<std::int64_t>& state);

}  // namespace qel_exec_history::ops_history::low_disk
