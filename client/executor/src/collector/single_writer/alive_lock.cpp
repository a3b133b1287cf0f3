/*
 * Takes the service's alive lock, a lock file beside the metrics store, and holds it until the
 * process ends. The first attempt is hold_alive_lock; a Busy answer leaves it to the caller to
 * come back through retry_alive_lock. Both rest on try_alive_lock, which only reports what it got,
 * and both hand a held connection to a list that lives as long as the process.
 */
#include "qel_executor/collector/alive_lock.hpp"

#include <mutex>
#include <vector>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::single_writer {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_executor::collector::single_writer";

// The lock is never handed back: the connection stays open until the process
// ends, and the OS then drops the file lock whatever the cause of the end.
void keep_for_process_life(qel_metrics_store::Connection connection) {
  // Function statics outlive each caller, and the mutex lets several threads add to the list.
  // Nothing removes an entry.
  static std::mutex lock;
  static std::vector<qel_metrics_store::Connection> kept;
  std::lock_guard hold(lock);
  kept.push_back(std::move(connection));
}

}  // namespace

// Tells three results apart: an error from the path or the file is Unavailable, no error but no
// connection is Busy, and a connection is Held. The lock lives in the returned connection, so a
// caller that drops Held gives it up.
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

// Busy returns without a log line, since this may be called many times over during one wait;
// hold_alive_lock has already logged it. The waited_s value is used for the log alone.
AliveLockStart retry_alive_lock(const std::filesystem::path& store_path, std::uint64_t waited_s) {
  auto attempt = try_alive_lock(store_path);
  if (std::holds_alternative<Busy>(attempt)) return AliveLockStart::Busy;
  if (auto* failed = std::get_if<Unavailable>(&attempt)) {
    alive_lock_unavailable(store_path, failed->error);
    return AliveLockStart::Unavailable;
  }
  log::info(kTarget, "service alive lock held after retry", {{"path", store_path.string()}, {"waited_s", waited_s}});
  // The connection must be moved out before `attempt` goes out of scope, or the lock would end
  // with this call.
  keep_for_process_life(std::move(std::get<Held>(attempt).connection));
  return AliveLockStart::Held;
}

AliveLockStart hold_alive_lock(const std::filesystem::path& store_path) {
  auto attempt = try_alive_lock(store_path);
  if (auto* held = std::get_if<Held>(&attempt)) {
    log::info(kTarget, "service alive lock held", {{"path", store_path.string()}});
    keep_for_process_life(std::move(held->connection));
    return AliveLockStart::Held;
  }
  if (auto* failed = std::get_if<Unavailable>(&attempt)) {
    alive_lock_unavailable(store_path, failed->error);
    return AliveLockStart::Unavailable;
  }
  log::info(kTarget, "service alive lock is busy; waiting for it before starting the jobs", {{"path", store_path.string()}});
  return AliveLockStart::Busy;
}

}  // namespace qel_executor::collector::single_writer
