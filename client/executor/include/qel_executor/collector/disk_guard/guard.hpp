// The technological-log disk guard: the runner's verdicts, the guard's
// requests back to the runner, its episode state and the step that acts on
// a red verdict once per episode. The guard writes no store itself.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_executor/collector/disk_guard/unbounded.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/size_limit.hpp"

namespace qel_executor::collector::disk_guard {

using qel_metrics_store::Moment;

using qel_exec_history::collector::thresholds_watch::DiskVerdict;

// A red verdict as the guard acts on it.
struct RedVerdict {
  std::optional<double> hours_to_empty;
  std::string key;
  std::optional<std::string> path;
  double free_mb = 0;
  double alarm_mb = 0;
};
RedVerdict red_of(const qel_exec_history::collector::thresholds_watch::verdict::AlarmHeld& held);

enum class MarkState : std::uint8_t { None = 0, Stored = 1, Unreadable = 2 };

struct GuardMessage {
  std::optional<std::int64_t> mark_ts;
  std::optional<std::int64_t> reopened_at;
  DiskVerdict verdict;
  MarkState mark_state = MarkState::None;
};

using ShrinkReport = qel_metrics_store::emergency::ShrinkReport;
using ShrinkAnswer = std::expected<ShrinkReport, std::string>;
using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ShrinkAnswer)>;

// The answering end of a shrink request; dropped unanswered, it closes the
// channel so that the waiter learns at once that no answer comes.
class ShrinkReply {
 public:
  explicit ShrinkReply(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  ShrinkReply(ShrinkReply&&) noexcept = default;
  ShrinkReply& operator=(ShrinkReply&&) noexcept = default;
  ShrinkReply(const ShrinkReply&) = delete;
  ShrinkReply& operator=(const ShrinkReply&) = delete;
  ~ShrinkReply();
  // Safe from any thread; only the first answer counts.
  void answer(ShrinkAnswer result);

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

struct MomentRequest {
  Moment moment;
};
struct MarkRequest {
  std::optional<std::string> text;  // none: delete the mark
};
struct ShrinkRequest {
  ShrinkReply reply;
};
using GuardRequest = std::variant<MomentRequest, MarkRequest, ShrinkRequest>;

// The guard's requests to the collector thread: first in, first out, any
// number of senders, one receiver. Closed when the receiver goes.
class RequestQueue {
 public:
  // False, with the request released, once the queue is closed.
  bool push(GuardRequest request);
  std::vector<GuardRequest> take_all();
  void close();

 private:
  std::mutex mutex_;
  std::deque<GuardRequest> queue_;
  bool closed_ = false;
};

// The runner's verdicts to the guard.
using VerdictChannel = Unbounded<GuardMessage>;

// Fired once by the service's stop; every wait on it ends then.
class StopSignal {
 public:
  explicit StopSignal(boost::asio::any_io_executor executor) : channel_(std::move(executor), 0) {}
  void stop() { channel_.close(); }
  bool stopped() const { return !channel_.is_open(); }
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// What the emergency undo of the techlog step answered.
namespace undo {
struct Reverted {
  std::int64_t change_id = 0;
};
struct NothingOurs {};
struct NoSavedState {
  std::int64_t change_id = 0;
};
struct PermissionDenied {
  std::int64_t change_id = 0;
  std::string detail;
};
struct ChangedSinceApply {
  std::int64_t change_id = 0;
  std::string detail;
};
struct Failed {
  std::string detail;
};
}  // namespace undo
using UndoOutcome = std::variant<undo::Reverted, undo::NothingOurs, undo::NoSavedState, undo::PermissionDenied,
                                 undo::ChangedSinceApply, undo::Failed>;

struct OwnStoreResult {
  std::optional<bool> same_volume;
  std::optional<ShrinkReport> shrink;
  std::optional<std::string> error;
};

struct UsageEntry {
  std::optional<std::uint64_t> size_bytes;
  std::string path;
  std::string what;  // "techlog" or "metrics_store"
};

struct UsageSnapshot {
  std::vector<UsageEntry> paths;
  std::optional<std::string> mountpoint;
  std::optional<std::string> error;
};

// What the guard reaches the world through; the live one is `live::Live`.
class GuardEnvironment {
 public:
  virtual ~GuardEnvironment() = default;
  virtual boost::asio::awaitable<std::optional<bool>> store_volume_check(std::string key) = 0;
  virtual boost::asio::awaitable<ShrinkAnswer> shrink_own_store() = 0;
  virtual boost::asio::awaitable<UsageSnapshot> snapshot(std::string key, std::optional<std::string> path,
                                                         bool include_store) = 0;
  // Never interrupted by the stop.
  virtual boost::asio::awaitable<UndoOutcome> undo_techlog(std::string reason) = 0;
  virtual void send(GuardRequest request) = 0;
};

enum class EpisodeMark : std::uint8_t { None = 0, Requested = 1, Seen = 2 };

struct GuardState {
  std::optional<std::int64_t> episode_start;
  std::optional<std::int64_t> retry_not_before;
  std::optional<std::string> key;
  EpisodeMark mark = EpisodeMark::None;
  bool shrink_again = false;
  bool failure_noted = false;
  bool is_service = false;

  void reset();
};

// "на томе техжурнала осталось … при пороге …[; …]".
std::string forecast_text(const RedVerdict& verdict);
Moment build_moment(std::int64_t ts, bool is_service, const RedVerdict& verdict, const OwnStoreResult& own,
                    const UndoOutcome& outcome, const UsageSnapshot& usage);
// {"key", "outcome", "ts"} as compact JSON.
std::string mark_text(std::int64_t ts, const UndoOutcome& outcome, const RedVerdict& verdict);
// "reverted", "nothing_ours", ….
std::string_view outcome_name(const UndoOutcome& outcome);

// Frees the own store before the switch-off when it shares the volume.
boost::asio::awaitable<OwnStoreResult> techlog_off_anyway(GuardState& state, GuardEnvironment& env, StopSignal& stop,
                                                          std::string key);

// One verdict, handled to its end.
boost::asio::awaitable<void> handle_message(GuardState& state, GuardEnvironment& env, StopSignal& stop,
                                            GuardMessage message, std::int64_t now);

}  // namespace qel_executor::collector::disk_guard
