#include "qel_executor/collector/alive_lock.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::single_writer {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_executor::collector::single_writer";
constexpr std::chrono::seconds kRetryPause{1};

// The lock is never handed back: the connection stays open until the process
// ends, and the OS then drops the file lock whatever the cause of the end.
void keep_for_process_life(qel_metrics_store::Connection connection) {
  static std::mutex lock;
  static std::vector<qel_metrics_store::Connection> kept;
  std::lock_guard hold(lock);
  kept.push_back(std::move(connection));
}

}  // namespace

AliveLockAttempt try_alive_lock(const std::filesystem::path& store_path) {
  const auto lock_path = qel_metrics_store::single_writer::lock_path_for(store_path);
  const std::string text = lock_path.string();
  if (!qel_base::unicode::is_valid_utf8(text)) return Unavailable{"the lock file path is not valid UTF-8"};
  if (text.find('\0') != std::string::npos) return Unavailable{"the lock file path contains a NUL character"};
  auto held = qel_metrics_store::single_writer::hold_lock_file(lock_path);
  if (!held) return Unavailable{qel_metrics_store::to_string(held.error())};
  if (!*held) return Busy{};
  return Held{std::move(**held)};
}

void alive_lock_unavailable(const std::filesystem::path& store_path, const std::string& error) {
  log::warn(kTarget, "service alive lock unavailable; the app judges the service by its heartbeat only",
            {{"path", store_path.string()}, {"error", error}});
}

void retry_alive_lock(std::filesystem::path store_path) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kRetryPause);
    auto attempt = try_alive_lock(store_path);
    if (std::holds_alternative<Busy>(attempt)) continue;
    if (auto* failed = std::get_if<Unavailable>(&attempt)) {
      alive_lock_unavailable(store_path, failed->error);
      return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    log::info(kTarget, "service alive lock held after retry",
              {{"path", store_path.string()}, {"waited_s", static_cast<std::uint64_t>(waited.count())}});
    keep_for_process_life(std::move(std::get<Held>(attempt).connection));
    return;
  }
}

void hold_alive_lock(const std::filesystem::path& store_path) {
  auto attempt = try_alive_lock(store_path);
  if (auto* held = std::get_if<Held>(&attempt)) {
    log::info(kTarget, "service alive lock held", {{"path", store_path.string()}});
    keep_for_process_life(std::move(held->connection));
    return;
  }
  if (auto* failed = std::get_if<Unavailable>(&attempt)) {
    alive_lock_unavailable(store_path, failed->error);
    return;
  }
  log::info(kTarget, "service alive lock is busy; retrying in background", {{"path", store_path.string()}});
  try {
    std::thread(retry_alive_lock, store_path).detach();
  } catch (const std::system_error& error) {
    // Without the thread the service runs on its heartbeat alone.
    alive_lock_unavailable(store_path, std::string("retry thread not started: ") + error.what());
  }
}

}  // namespace qel_executor::collector::single_writer
