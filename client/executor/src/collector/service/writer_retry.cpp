#include <system_error>

#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::service::writer_retry {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
constexpr auto kNoticeAfter = std::chrono::seconds(1800);
constexpr std::uint64_t kPauseCap = 60;

std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::chrono::nanoseconds next_wait(std::chrono::nanoseconds since_start, std::uint64_t pause_s, bool notice_logged) {
  const auto left = since_start >= kNoticeAfter ? std::chrono::nanoseconds::zero() : kNoticeAfter - since_start;
  if (!notice_logged && whole_seconds(left) < pause_s) return left;
  return std::chrono::seconds(pause_s);
}

void run(const jobs::BackgroundJobsConfig& config, std::chrono::steady_clock::time_point started,
         runner::StopReceiver stop) {
  auto& pacer = *config.pacer;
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
    if (auto* failed = std::get_if<LockError>(&attempt)) {
      log::warn(kTarget, "client writer lock retry failed", {{"error", failed->text}, {"path", path}});
    }
    pause *= 2;
  }
  log::info(kTarget, "client writer role acquired after retry", {{"path", path}, {"waited_s", waited()}});
  BackgroundJobs jobs = run_background_jobs(config, std::move(lock));
  if (stop.wait() == runner::StopWait::Stop) {
    std::move(jobs).stop();
  } else {
    std::move(jobs).detach();
  }
}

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
