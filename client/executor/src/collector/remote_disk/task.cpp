// One pass of the remote disk task, its reporting and its minute loop.
#include "qel_executor/collector/remote_disk/task.hpp"

#include <exception>
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_history/collector/disk_window.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "qel::collector::remote_disk";
constexpr double kTaskMiB = 1048576.0;
// Two samples up to 180 s apart still count as continuous; from 181 s on, pass() drops the
// measured size and forces a new check.
constexpr std::int64_t kGapS = 181;
// Serves two purposes: the age at which pass() discovers the target again, and the pause between
// two unforced size checks.
constexpr std::int64_t kSizeEveryS = 3600;
constexpr std::int64_t kWindowRetryS = 120;

bool task_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::optional<std::string> answered_dir(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto dir = answer.find("techlog_dir");
  if (dir == answer.end() || !dir->is_string() || task_blank(dir->get_ref<const std::string&>())) return std::nullopt;
  return dir->get<std::string>();
}

std::optional<std::uint64_t> answered_hours(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto hours = answer.find("techlog_history_hours");
  if (hours == answer.end()) return std::nullopt;
  return non_negative_integer(*hours);
}

// Returns 0 for a zero or negative difference, since casting a negative count to unsigned would
// turn it into a huge duration.
std::uint64_t ms_since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto elapsed = clock.steady_now() - start;
  return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

namespace {
// The coroutine frame holds the shared_ptr, which keeps the task alive while run() is suspended;
// run() itself works only through a plain this.
asio::awaitable<void> keep_running(std::shared_ptr<RemoteDiskTask> task) { co_await task->run(); }
}  // namespace

// The return value is the error text, so nullopt means success. On failure target_ stays as it
// was, including its age, and the next pass tries the discovery again.
asio::awaitable<std::optional<std::string>> RemoteDiskTask::discover(const Json& profile, const std::string& tenant_id,
                                                                     const std::string& fingerprint) {
  std::string tool = "find_1c_paths";
  auto answer = co_await call_tool(deps_.launcher, profile, std::move(tool), Json::object());
  if (!answer) co_return std::move(answer.error());
  remember_logcfg_events(deps_.store_path, *answer, deps_.clock);

  // Compares with the old target, so it has to be worked out before target_ is replaced at the
  // end.
  const bool same_profile = target_ && target_->tenant_id == tenant_id && target_->extra == profile;
  std::optional<SavedTarget> saved;
  std::optional<std::string> dir = answered_dir(*answer);
  const bool from_answer = dir.has_value();
  // The folder comes from the tool answer if it names one, then from the target in memory for the
  // same profile, then from the saved target for this fingerprint.
  if (!dir && same_profile && target_->path) {
    dir = target_->path;
  } else if (!dir) {
    saved = restore_target(deps_.store_path, fingerprint, deps_.clock);
    if (saved) dir = saved->path;
  }
  std::optional<std::uint64_t> hours = answered_hours(*answer);
  // Remembered hours are taken only when the folder did not come from the answer; otherwise a
  // newly named folder could be paired with the history length of an older one.
  if (!hours && !from_answer && same_profile && target_->history_hours) {
    hours = target_->history_hours;
  } else if (!hours && saved) {
    hours = saved->history_hours;
  }

  TechlogDiskTarget fresh;
  fresh.history_hours = hours;
  fresh.path = dir;
  fresh.tenant_id = tenant_id;
  fresh.extra = profile;
  fresh.discovered_at = deps_.clock->steady_now();
  // Rediscovery of an unchanged target carries its measurements over, so the hourly refresh does
  // not restart the size check. A different folder or history length starts without them, because
  // the old size says nothing about the new target.
  if (same_profile && target_->path == dir && target_->history_hours == hours) {
    fresh.size_check_at = target_->size_check_at;
    fresh.techlog_mb = target_->techlog_mb;
    fresh.free_mb_at_check = target_->free_mb_at_check;
    fresh.last_sample_at = target_->last_sample_at;
    fresh.force_size_check = target_->force_size_check;
  }
  target_ = std::move(fresh);
  co_return std::nullopt;
}

// Decides whether pass() measures the folder now. With no window callback set, ask() answers false
// and the choice rests on the hour and the force flag alone.
bool RemoteDiskTask::size_check_due(TechlogDiskTarget& target, std::int64_t now, const TechlogDiskSample& sample) {
  const auto ask = [&]() -> std::expected<bool, qel_metrics_store::MetricsStoreError> {
    return deps_.window ? deps_.window(deps_.store_path, sample, now) : false;
  };
  // A forced check returns true whatever the window says. The flag is cleared here only when the
  // window is known to be uncovered; otherwise it stays until pass() gets a size, so a failed
  // measurement is repeated on the next pass.
  if (target.force_size_check) {
    const auto covered = ask();
    if (covered && !*covered) {
      target.force_size_check = false;
      target.size_check_at = now;
    }
    log_window_not_read(covered, sample.key);
    return true;
  }
  // A stamp later than now means the wall clock went back, and the check is then treated as due
  // instead of waiting for the clock to catch up.
  if (target.size_check_at && now >= *target.size_check_at && now - *target.size_check_at < kSizeEveryS) return false;
  const auto covered = ask();
  target.force_size_check = false;
  // The stamp is set before the measurement, so an unforced check that fails is not repeated for
  // an hour.
  target.size_check_at = now;
  if (!covered) {
    log_window_not_read(covered, sample.key);
    return true;
  }
  if (*covered) {
    // Backdates the stamp by 3600 - 120 = 3480 s, so the window is asked about again after 120 s
    // instead of a full hour.
    target.size_check_at = now - (kSizeEveryS - kWindowRetryS);
    return false;
  }
  return true;
}

// Gives one of three results: error text, NoSample when there is no profile or folder, or a
// complete sample. report() and back_off() tell them apart by type.
asio::awaitable<PassResult> RemoteDiskTask::pass() {
  auto read = co_await qel_exec_core::profile_mcp::read_snapshot(*deps_.db);
  if (!read) co_return qel_exec_core::db::to_string(read.error());
  if (!read->profile) {
    target_.reset();
    co_return NoSample{};
  }
  const auto& row = *read->profile;
  const auto fingerprint = profile_fingerprint(row.tenant_id, row.extra);
  if (!fingerprint) co_return fingerprint.error();

  const bool stale = target_ && deps_.clock->steady_now() - target_->discovered_at >= std::chrono::seconds(kSizeEveryS);
  if (!target_ || stale || target_->tenant_id != row.tenant_id || target_->extra != row.extra) {
    if (auto failed = co_await discover(row.extra, row.tenant_id, *fingerprint)) co_return std::move(*failed);
  }
  // Taken only after discover(), which replaces target_. It stays valid across the awaits below
  // because run() finishes one pass before it starts another.
  TechlogDiskTarget& target = *target_;
  if (!target.path) co_return NoSample{};

  std::string tool = "system_metrics";
  Json arguments = Json::object();
  arguments["path"] = *target.path;
  auto answer = co_await call_tool(deps_.launcher, row.extra, std::move(tool), std::move(arguments));
  if (!answer) co_return std::move(answer.error());
  // For an answer that is not an object, disk equals end(), so it ends in the same error as a
  // missing path_disk.
  const auto disk = answer->is_object() ? answer->find("path_disk") : answer->end();
  auto sample = disk != answer->end() ? parse_path_disk(*disk) : std::nullopt;
  if (!sample) co_return std::string("system_metrics: path_disk unavailable");
  sample->path = *target.path;
  sample->history_hours = target.history_hours;
  sample->profile_fingerprint = *fingerprint;

  const std::int64_t now = qel_platform::unix_seconds(*deps_.clock);
  if (!target.last_sample_at || now < *target.last_sample_at || now - *target.last_sample_at >= kGapS) {
    // Only a break after an earlier sample forces the check; the first sample of a target just has
    // no stamp. With the last sample at 1000, a pass at 1180 continues and one at 1181 forces.
    if (target.last_sample_at) target.force_size_check = true;
    target.size_check_at.reset();
    target.techlog_mb.reset();
  }
  target.last_sample_at = now;

  if (size_check_due(target, now, *sample)) {
    auto size = co_await path_size(deps_.launcher, row.extra, *target.path);
    if (size && *size) {
      target.techlog_mb = static_cast<double>(**size) / kTaskMiB;
      target.size_check_at = now;
      target.free_mb_at_check = sample->free_mb;
      target.force_size_check = false;
    } else {
      // A size that could not be renewed is dropped, so the sample goes out without one instead of
      // with an outdated figure.
      target.techlog_mb.reset();
    }
  }
  // Between checks, the change in free space is put down to the folder. With 500 measured at 10000
  // free, 9800 free now gives 700; 10600 free would give -100 and is raised to 0.
  if (target.techlog_mb) sample->techlog_mb = std::max(*target.techlog_mb + target.free_mb_at_check - sample->free_mb, 0.0);
  co_return std::move(*sample);
}

// Logs changes of state instead of every pass. An error leaves last_active_ alone, so the same
// volume coming back logs only the restored line.
void RemoteDiskTask::report(const PassResult& result, std::chrono::steady_clock::time_point started) {
  if (const auto* error = std::get_if<std::string>(&result)) {
    if (!unavailable_logged_) {
      qel_observability::warn(kTarget, "techlog disk sample unavailable",
                              {{"error", masked(*error)}, {"duration_ms", ms_since(*deps_.clock, started)}});
      unavailable_logged_ = true;
    }
    return;
  }
  if (unavailable_logged_) {
    qel_observability::info(kTarget, "techlog disk sample restored");
    unavailable_logged_ = false;
  }
  const auto* sample = std::get_if<TechlogDiskSample>(&result);
  if (sample == nullptr) {
    if (!disabled_logged_) {
      qel_observability::info(kTarget, "защита диска выключена: путь к техжурналу не задан");
      disabled_logged_ = true;
    }
    // Forgetting the pair makes the active line appear again when a folder returns, even if it is
    // the same one.
    last_active_.reset();
    return;
  }
  const std::pair<std::string, std::string> active{sample->key, sample->path};
  if (last_active_ != active) {
    qel_observability::info(kTarget, "techlog disk monitoring active",
                            {{"path", masked(sample->path)}, {"mountpoint", sample->mountpoint}});
    last_active_ = active;
  }
  disabled_logged_ = false;
  deps_.samples->publish(*sample);
}

// Recognizes a missing server by the marker that call_tool() puts into the error text. The delay
// grows 2, 4, 8, 16, 32 and then stays at 60 minutes; another error or a success sets it back to
// zero, so the next minute tries again.
void RemoteDiskTask::back_off(const PassResult& result) {
  const auto* error = std::get_if<std::string>(&result);
  if (error == nullptr || error->find(kServerMissing) == std::string::npos) {
    missing_delay_ = std::chrono::minutes(0);
    return;
  }
  missing_delay_ = missing_delay_.count() == 0 ? 2min : std::min<std::chrono::minutes>(missing_delay_ * 2, 60min);
  // Uses the timer's clock because run() compares retry_at_ with that same clock.
  retry_at_ = deps_.timer->now() + missing_delay_;
}

// The first tick is due at once. A tick before the collector has started or during a back-off does
// no pass but still keeps the minute rhythm.
asio::awaitable<void> RemoteDiskTask::run() {
  auto next = deps_.timer->now();
  for (;;) {
    co_await deps_.timer->wait_until(next);
    if (deps_.collector_started->load() && (missing_delay_.count() == 0 || deps_.timer->now() >= retry_at_)) {
      const auto started = deps_.clock->steady_now();
      const PassResult result = co_await pass();
      report(result, started);
      back_off(result);
    }
    const auto now = deps_.timer->now();
    // Keeps ticks on the original grid: if the tick at 0 s ends at 130 s, next moves through 60
    // and 120 to 180. A tick equal to now is skipped too.
    do {
      next += 60s;  // missed ticks are skipped
    } while (next <= now);
  }
}

WindowCheck store_window_check(std::shared_ptr<const qel_platform::Clock> clock) {
  return [clock](const std::filesystem::path& store_path, const TechlogDiskSample& sample, std::int64_t now) {
    const qel_exec_history::collector::store::DiskTarget target{sample.key,      sample.path,          sample.mountpoint,
                                                                 sample.total_mb, sample.history_hours, sample.profile_fingerprint};
    return qel_exec_history::collector::disk_window::store_covers_disk_window(store_path, target, now, clock);
  };
}

RemoteDiskHandle spawn(asio::any_io_executor executor, RemoteDiskDeps deps) {
  // The task publishes into the same cell that the handle returns; a cell supplied by the caller
  // is used instead of a new one.
  auto latest = deps.samples ? deps.samples : std::make_shared<SampleCell>();
  deps.samples = latest;
  auto task = std::make_shared<RemoteDiskTask>(std::move(deps));
  // What the loop throws when a stop cancels it must not reach the runtime's
  // thread, where it would end the process.
  asio::co_spawn(executor, keep_running(std::move(task)), [](const std::exception_ptr&) {});
  return RemoteDiskHandle{std::move(latest)};
}

}  // namespace qel_executor::collector::remote_disk
