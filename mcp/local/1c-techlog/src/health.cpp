/*
 * Answers a health request by scanning the log directory anew, timing the scan and building a JSON
 * report. A null config means initialization has not run; it skips the scan and counts as a failed
 * check.
 */
#include "health.hpp"

#include <cmath>

#include <fmt/format.h>

#include "format/scan.hpp"
#include "qel_base/rfc3339.hpp"

namespace qel_techlog_server::health {
namespace {

using qel_base::json::Value;

struct CheckOutcome {
  bool ok = false;
  std::string text;  // the detail on success, the failure text otherwise
};

CheckOutcome check_techlog_dir(const server::ServerConfig* config) {
  if (config == nullptr) return {false, "initialize не выполнен — путь к технологическому журналу неизвестен"};
  auto scan = format::stream::scan_techlog_dir(config->techlog_dir);
  if (!scan) return {false, fmt::format("{}: {}", config->techlog_dir, scan.error().to_string())};
  return {true, fmt::format("процессов: {}, файлов записей: {}", scan->process_dirs, scan->files.size())};
}

}  // namespace

// Scaling by 100 before rounding keeps two decimals: 1,234,567 ns is 1.234567 ms, becomes
// 123.4567, rounds to 123 and returns 1.23.
double round_latency_ms(std::chrono::nanoseconds elapsed) {
  const double ms = static_cast<double>(elapsed.count()) / 1'000'000.0;
  return std::round(ms * 100.0) / 100.0;
}

Value health(const server::ServerConfig* config, const qel_platform::Clock& clock) {
  // The latency comes from the steady clock, which wall-clock corrections cannot turn negative;
  // the wall clock only dates the report below.
  const auto started = clock.steady_now();
  const auto outcome = check_techlog_dir(config);
  const double latency = round_latency_ms(clock.steady_now() - started);

  Value check{{"latency_ms", std::isfinite(latency) ? Value(latency) : Value(nullptr)},
              {"name", "techlog_dir"},
              {"ok", outcome.ok}};
  // The message key exists only on failure, while the summary carries the outcome text either way.
  if (!outcome.ok) check["message"] = outcome.text;
  const auto summary = fmt::format("techlog_dir {}: {}", outcome.ok ? "ok" : "failed", outcome.text);
  return Value{{"details", Value{{"checks", Value::array({std::move(check)})}, {"summary", summary}}},
               {"last_underlying_check", qel_base::rfc3339::format(std::chrono::floor<std::chrono::seconds>(clock.now()))},
               {"status", outcome.ok ? "ok" : "degraded"}};
}

}  // namespace qel_techlog_server::health
