// The technological-log event history: hourly per-event-type series from the
// server's `aggregate_by_event`, read forward from a bookmark and backward
// from a cursor, waiting for the index the operations history keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_history/collector/history_config.hpp"
#include "qel_exec_history/ops_history/answer.hpp"
#include "qel_exec_history/ops_history/link.hpp"
#include "qel_exec_history/ops_history/source_error.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_exec_history/task.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::techlog_history {

using ops_history::Json;
using ops_history::SourceError;
using std::chrono::nanoseconds;
using TechlogHistoryConfig = collector::TechlogHistoryConfig;

// The seam between the history and the server: TechlogHistory sees only this interface. Its one
// call takes no infobase list, unlike OpsSource::aggregate.
class TechlogEventSource {
 public:
  virtual ~TechlogEventSource() = default;
  // The `aggregate_by_event` answer of [from, to).
  virtual boost::asio::awaitable<std::expected<Json, SourceError>> aggregate(std::int64_t from, std::int64_t to) = 0;
};

// Building the arguments can itself fail, and the failure has the same SourceError type as a
// failed call, so a caller can pass it on unchanged.
std::expected<Json, SourceError> hour_arguments(std::int64_t from, std::int64_t to, const qel_exec_core::ZoneOffsetAt& zone);

class TechlogAggregateSource final : public TechlogEventSource {
 public:
  // The default limit of 60 s is a tenth of the 600 s that TechlogOpsSource::Parts gives its
  // calls.
  TechlogAggregateSource(std::shared_ptr<ops_history::ServerLink> link, ops_history::EnvironmentReader environment,
                         nanoseconds call_timeout = std::chrono::seconds(60),
                         qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone())
      : link_(std::move(link)), environment_(std::move(environment)), call_timeout_(call_timeout), zone_(std::move(zone)) {}

  boost::asio::awaitable<std::expected<Json, SourceError>> aggregate(std::int64_t from, std::int64_t to) override;
  void drop_on_timeout();

 private:
  std::shared_ptr<ops_history::ServerLink> link_;
  // A function rather than a stored value: each call yields a fresh awaitable for the environment,
  // which may end in a SourceError.
  ops_history::EnvironmentReader environment_;
  nanoseconds call_timeout_;
  qel_exec_core::ZoneOffsetAt zone_;
};

namespace points {
std::expected<Aggregates, SourceError> read_aggregates(const Json& answer);
void unknown_event(const std::vector<std::string>& types, std::int64_t count);
}  // namespace points

enum class Status { Ok, NotEnabled, Unavailable, Busy };

// Has its own store handle, series ids and retry state, separate from those of OpsRunner, so a
// pause of one history does not by itself set the other's fields.
struct TechlogHistory {
  qel_metrics_store::MetricsStore store;
  TechlogHistoryConfig config;
  std::shared_ptr<TechlogEventSource> source;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  // Empty until a status is stored, which keeps "none yet" apart from Ok, the enum's zero value.
  std::optional<Status> status;
  std::optional<std::string> reason;
  std::vector<std::string> unfamiliar;
  // Kept beside the list because it is a number of its own and cannot be taken from the list's
  // size.
  std::int64_t unfamiliar_count = 0;
  std::map<std::string, std::int64_t, std::less<>> series_ids;
  nanoseconds backoff{0};
  nanoseconds backoff_reset{0};
  std::int64_t next_retry = 0;
  bool backing_off = false;
};

struct RoundCounts {
  std::uint64_t hours = 0;
  std::uint64_t points = 0;
};

// Whether the round must wait for its retry time.
bool retry_paused(TechlogHistory& history, std::int64_t now);
// The history is held by reference across suspensions and must outlive the round. The time is a
// copy, so it stays the same however long the round waits.
boost::asio::awaitable<RoundCounts> round(TechlogHistory& history, std::int64_t now);

// An empty result means there is no task handle to keep; it carries no reason. The paths,
// configurations and source are taken by value, so the caller's own variables need not outlive the
// call.
std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                std::shared_ptr<TechlogEventSource> source, TechlogHistoryConfig config,
                                std::string program_version, TaskServices services);

}  // namespace qel_exec_history::techlog_history
