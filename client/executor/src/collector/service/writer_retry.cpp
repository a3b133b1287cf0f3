/*
 * Starts the background jobs once this process has the client writer lock, and keeps them until
 * the stop message. A thread from spawn goes through run: first the short start-up wait, then, if
 * another process still has the lock, retries with growing pauses and a single error notice after
 * 30 minutes. Both waits listen for the stop message, so a thread without jobs ends on it as well.
 * The lock goes into run_background_jobs together with the jobs.
 */
#include <system_error>

#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::service::writer_retry {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
constexpr auto kNoticeAfter = std::chrono::seconds(1800);
constexpr std::uint64_t kPauseCap = 60;
constexpr auto kStartTry = std::chrono::milliseconds(500);

// Rounds down and turns a negative span into 0, which would otherwise become a huge unsigned
// number.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

// The pause before the next try, cut short so that the notice is not late. At 1790 s with a pause
// of 32 s and no notice yet, 10 s are left and 10 s is returned; once the notice is logged, the
// full 32 s comes back.
std::chrono::nanoseconds next_wait(std::chrono::nanoseconds since_start, std::uint64_t pause_s, bool notice_logged) {
  const auto left = since_start >= kNoticeAfter ? std::chrono::nanoseconds::zero() : kNoticeAfter - since_start;
  if (!notice_logged && whole_seconds(left) < pause_s) return left;
  return std::chrono::seconds(pause_s);
}

namespace {

// The start-up wait: a try every half second until `writer_lock_wait` has
// passed. Done when it has the lock or the jobs are to start without one.
struct StartWait {
  bool done = false;
  bool stopped = false;
  std::optional<ClientWriterLock> lock;
};

StartWait start_wait(const jobs::BackgroundJobsConfig& config, std::chrono::steady_clock::time_point started,
                     runner::StopReceiver& stop) {
  auto& pacer = *config.pacer;
  while (pacer.clock().steady_now() - started < config.writer_lock_wait) {
    // The pause comes before the try, so a wait of 2 s counted from now gives at most four tries,
    // and a wait of zero gives none and leaves the lock to the retries in run.
    if (pacer.stopped_during(stop, kStartTry)) return {.stopped = true};
    auto attempt = acquire_client_lock(config.data_dir);
    if (auto* held = std::get_if<ClientWriterLock>(&attempt)) return {.done = true, .lock = std::move(*held)};
    if (auto* failed = std::get_if<LockError>(&attempt)) {
      warn_lock_unavailable(*failed, config.data_dir);
      // A lock that cannot be tried at all does not hold the jobs back: they start with no lock.
      // Only a lock held by another process leads on to the retries.
      return {.done = true};
    }
  }
  log::warn(kTarget, "background jobs not started: another client process holds the writer role",
            {{"path", config.data_dir.string()}});
  // Neither done nor stopped, which sends run into its retry loop.
  return {};
}

// Keeps the jobs until the stop message; an unsupervised thread lets them run on.
void keep(BackgroundJobs jobs, runner::StopReceiver& stop) {
  if (stop.wait() == runner::StopWait::Stop) {
    std::move(jobs).stop();
  } else {
    std::move(jobs).detach();
  }
}

}  // namespace

void run(const jobs::BackgroundJobsConfig& config, std::chrono::steady_clock::time_point started,
         runner::StopReceiver stop) {
  auto& pacer = *config.pacer;
  auto first = start_wait(config, started, stop);
  if (first.stopped) return;
  if (first.done) return keep(run_background_jobs(config, std::move(first.lock)), stop);
  const std::string path = config.data_dir.string();
  std::uint64_t pause = 1;
  bool notice_logged = false;
  const auto waited = [&] { return whole_seconds(pacer.clock().steady_now() - started); };
  std::optional<ClientWriterLock> lock;
  while (!lock) {
    if (pacer.stopped_during(stop, next_wait(pacer.clock().steady_now() - started, pause, notice_logged))) return;
    if (!notice_logged && pacer.clock().steady_now() - started >= kNoticeAfter) {
      log::error(kTarget, "client writer role unavailable for 30 minutes; retries continue",
                 {{"path", path}, {"waited_s", waited()}});
      notice_logged = true;
    }
    pause = std::min(pause, kPauseCap);
    auto attempt = acquire_client_lock(config.data_dir);
    if (auto* held = std::get_if<ClientWriterLock>(&attempt)) {
      lock.emplace(std::move(*held));
      break;
    }
    // Unlike in the start-up wait, a failed attempt here does not start the jobs without the lock;
    // it is logged and tried again.
    if (auto* failed = std::get_if<LockError>(&attempt)) {
      log::warn(kTarget, "client writer lock retry failed", {{"error", failed->text}, {"path", path}});
    }
    pause *= 2;
  }
  log::info(kTarget, "client writer role acquired after retry", {{"path", path}, {"waited_s", waited()}});
  keep(run_background_jobs(config, std::move(lock)), stop);
}

// The thread owns its copy of the configuration and the receiving end of the stop channel, while
// the caller gets the sender and the thread. A thread the system refuses to create comes back as
// an error text.
std::expected<Supervised, std::string> spawn(jobs::BackgroundJobsConfig config,
                                             std::chrono::steady_clock::time_point started) {
  auto [sender, receiver] = runner::stop_channel();
  try {
    std::thread thread([config = std::move(config), started, receiver = std::move(receiver)]() mutable {
      run(config, started, std::move(receiver));
    });
    return Supervised{std::move(sender), std::move(thread)};
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace qel_executor::collector::service::writer_retry
