// The desktop side of the hand-off with the collector program: stop
// requests in the metrics store's meta table, the wait for the program to
// go, the swap of its staged binary, its restart, and the hold for file
// work on the technological-log index. Every flow blocks; none may be
// called from inside an asynchronous task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::update {

inline constexpr std::string_view kStopUntilKey = "service_stop_until";
// Who set the stop request: its kind and the setting process's identity.
inline constexpr std::string_view kStopByKey = "service_stop_by";

// What a stop request is for; the busy answers name it.
enum class StopHolder { Update, Restart, Pause, Move, Clear };
inline constexpr std::string_view kHeartbeatKey = "service_heartbeat";
// The collector program counts as running while its heartbeat is at most
// this old.
inline constexpr std::int64_t kHeartbeatFreshSecs = 90;
inline constexpr std::int64_t kUpdateHoldSecs = 300;
inline constexpr std::int64_t kRestartHoldSecs = 120;
inline constexpr std::int64_t kPauseHoldSecs = 900;

// The metrics store the commands share; locked only around single steps.
struct SharedStore {
  explicit SharedStore(qel_metrics_store::MetricsStore opened) : store(std::move(opened)) {}
  std::mutex mutex;
  qel_metrics_store::MetricsStore store;
};
using SharedStoreHandle = std::shared_ptr<SharedStore>;

// The clock the flows read and the pause between their checks; tests move
// a fake clock instead of sleeping.
struct Pacing {
  std::shared_ptr<const qel_platform::Clock> clock;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
Pacing system_pacing();

// Starts the scheduled task now; the Russian failure text otherwise.
using TaskStarter = std::function<std::expected<void, std::string>()>;
// Copies the fresh binary over the staged one.
using Copier = std::function<std::expected<void, std::error_code>(const std::filesystem::path& from,
                                                                   const std::filesystem::path& to)>;
Copier plain_copy();

struct CollectorUpdateError {
  enum class Kind {
    FreshBinaryNotFound,
    ServiceDidNotStop,
    Io,
    Store,
    // The fresh binary may not replace the staged one.
    SourceRefused,
    // Another stop request (index file work, a pause) is active.
    HeldByForeign,
  };
  Kind kind = Kind::Io;
  std::string text;              // FreshBinaryNotFound: the path; ServiceDidNotStop: the copy failure; SourceRefused: the reason
  std::uint64_t seconds = 0;     // ServiceDidNotStop
  std::error_code io;            // Io
  std::optional<qel_metrics_store::MetricsStoreError> store;  // Store
};

// The Russian text the window shows.
std::string fmt_update_error(const CollectorUpdateError& error);

struct UpdatePlan {
  SharedStoreHandle store;
  std::filesystem::path source;
  std::filesystem::path staged;
  std::chrono::nanoseconds release_limit{std::chrono::seconds(180)};
  std::chrono::nanoseconds retry_pause{std::chrono::seconds(1)};
  std::int64_t now = 0;
};

struct UpdateOutcome {
  std::optional<std::string> from;
  std::string to;
  std::string executable;
  std::uint64_t waited_ms = 0;
  bool restarted = false;
};

struct RestartReport {
  enum class Outcome { Restarted, WillReturn, StillRunning };
  Outcome outcome = Outcome::WillReturn;
  std::uint64_t waited_ms = 0;
};
// "restarted", "will_return", "still_running".
std::string_view to_string(RestartReport::Outcome outcome);

struct FileWorkHold {
  enum class Kind { Away, DidNotStop, HeldByForeign };
  Kind kind = Kind::Away;
  bool was_running = false;
  // HeldByForeign: what the request in force is for; none for a request
  // that does not say (an older program's, taken for an update).
  std::optional<StopHolder> holder;
};

// What the flows need besides their own arguments.
struct Services {
  Pacing pacing;
  TaskStarter run_task;
  Copier copy = plain_copy();
  // This program's release number, which the staged binary carries after a swap.
  std::string own_version;
};

qel_metrics_store::StoreResult<void> ask_service_to_stop(qel_metrics_store::MetricsStore& store, std::int64_t now,
                                                         std::int64_t hold_secs, StopHolder holder);
// Deletes the stop request and who set it.
qel_metrics_store::StoreResult<void> withdraw_stop_request(qel_metrics_store::MetricsStore& store);
// What the stored request is for, as its setter wrote it.
std::optional<StopHolder> stop_request_holder(qel_metrics_store::MetricsStore& store);
// Withdraws a request that a move or a clear of a process now gone left:
// it kept the service away for work that ended with that process. True
// when one was withdrawn.
qel_metrics_store::StoreResult<bool> withdraw_stale_stop_request(qel_metrics_store::MetricsStore& store);
// The stored request in force at `now`, by the rule of read_stop_request.
bool stop_request_active(qel_metrics_store::MetricsStore& store, std::int64_t now);
// A fresh heartbeat, else the alive lock held.
bool service_running(qel_metrics_store::MetricsStore& store, std::int64_t now);
bool wait_for_service_exit(SharedStore& shared, const Pacing& pacing, std::chrono::nanoseconds limit,
                           std::chrono::nanoseconds poll);
std::expected<std::uint64_t, CollectorUpdateError> swap_binary(const UpdatePlan& plan, const Services& services,
                                                      std::chrono::steady_clock::time_point started);
qel_metrics_store::StoreResult<void> record_update_moment(qel_metrics_store::MetricsStore& store,
                                                          const std::optional<std::string>& from, std::string_view to,
                                                          std::int64_t ts, bool restarted);
std::expected<UpdateOutcome, CollectorUpdateError> update(const UpdatePlan& plan, const Services& services);
qel_metrics_store::StoreResult<RestartReport> restart_service(SharedStore& shared, const Services& services,
                                                              std::int64_t now);
qel_metrics_store::StoreResult<FileWorkHold> hold_service_for_file_work(SharedStore& shared, const Services& services,
                                                                        std::chrono::nanoseconds limit,
                                                                        std::chrono::nanoseconds poll, std::int64_t now,
                                                                        std::int64_t hold_secs, StopHolder holder);
qel_metrics_store::StoreResult<void> resume_after_file_work(SharedStore& shared, const Services& services,
                                                            bool was_running);

}  // namespace qel_executor::collector::update
