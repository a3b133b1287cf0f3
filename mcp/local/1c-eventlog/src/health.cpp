/*
 * Checks whether the configured path holds a recognisable event log and wraps the outcome in a
 * status report. health_report times check_directory with the clock it is given, then puts the
 * result in a single check entry, a summary line and an overall status.
 */
#include "health.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

#include "format/detect.hpp"
#include "qel_base/time.hpp"

namespace qel_eventlog_server::health {
namespace {

struct Check {
  bool ok = false;
  std::string message;
};

Check check_directory(const std::optional<std::string>& eventlog_path) {
  if (!eventlog_path) return {false, "initialize не выполнен — путь к журналу неизвестен"};
  auto found = format::detect_format(*eventlog_path);
  if (!found) return {false, *eventlog_path + ": " + found.error().text()};
  if (const auto* text = std::get_if<format::EventlogFormat::Text>(&found->value)) {
    return {true, "текстовый формат, файлов событий: " + std::to_string(text->event_files.size())};
  }
  return {true, "формат SQLite (1Cv8.lgd)"};
}

}  // namespace

qel_base::json::Value latency_ms(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Scaling by 100 before rounding keeps two decimals: 0.0123456 s gives 1234.56, rounds to 1235
  // and comes out as 12.35 ms.
  const double rounded = std::round(seconds * 1000.0 * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

qel_base::json::Value health_report(const std::optional<std::string>& eventlog_path, const qel_platform::Clock& clock) {
  const auto started = clock.steady_now();
  const Check check = check_directory(eventlog_path);
  // The clock is supplied from outside, so a reading that went back counts as zero rather than as
  // a negative latency.
  const auto elapsed = std::max(clock.steady_now() - started, std::chrono::steady_clock::duration::zero());

  qel_base::json::Value entry = {{"latency_ms", latency_ms(elapsed)}, {"name", "eventlog_dir"}, {"ok", check.ok}};
  // The entry carries the text only on failure; the summary has it in both cases.
  if (!check.ok) entry["message"] = check.message;
  const std::string summary = std::string("eventlog_dir") + (check.ok ? " ok: " : " failed: ") + check.message;
  return {{"details", {{"checks", qel_base::json::Value::array({std::move(entry)})}, {"summary", summary}}},
          {"last_underlying_check", qel_base::time::format_ts(qel_platform::unix_seconds(clock))},
          {"status", check.ok ? "ok" : "degraded"}};
}

}  // namespace qel_eventlog_server::health
