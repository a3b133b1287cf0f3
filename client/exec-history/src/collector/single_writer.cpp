/*
 * Settles which process writes to the metrics store and keeps the marks that go with it. A client
 * takes a lock file in the data directory, and a writer that takes the role records its version,
 * plus a heartbeat if it is the service. The remaining functions save the service's snapshot time
 * and read a measuring deadline from the same metadata.
 */
#include "qel_exec_history/collector/single_writer.hpp"

#include <sqlite3.h>

#include <charconv>
#include <optional>
#include <string>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::single_writer {
namespace {

constexpr std::string_view kSpaces = " \t\n\r\f\v";

// A signed decimal with an optional sign and digits only; overflow fails.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return std::nullopt;
  // At least one character is not a space here, so the second search succeeds and the length is at
  // least one.
  text = text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
  const bool plus = text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars accepts a minus but no plus, so one plus is removed by hand. The check refuses what
  // would then slip through or make no sense, such as "+-5", "++5" or a lone "+".
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the first catches overflow and missing digits, the second trailing text
  // such as "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ClientLock acquire_client_lock(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = ms::single_writer::client_writer_lock_path(data_dir);
  const std::string name = path.string();
  // The path is checked before the lock file is touched, and a bad one is reported in the form of
  // a store error, so callers handle one error type.
  if (name.find('\0') != std::string::npos || !qel_base::unicode::is_valid_utf8(name)) {
    return Failed{ms::MetricsStoreError::sqlite(
        {.code = SQLITE_MISUSE, .extended_code = SQLITE_MISUSE, .message = "path is not valid Unicode text"})};
  }
  auto held = ms::single_writer::hold_lock_file(path);
  if (!held) return Failed{std::move(held.error())};
  // An empty result is not a failure: the lock is held elsewhere, and the caller gets Taken
  // instead of Failed.
  if (!*held) return Taken{};
  return Held{std::move(**held)};
}

ms::StoreResult<void> take_role(ms::MetricsStore& store, std::int64_t now, std::string_view version) {
  // The steps stop at the first failure, and those already written stay; a repeated call simply
  // goes through them again.
  if (auto stamped = store.stamp_writer(); !stamped) return stamped;
  if (auto written = store.meta_set("writer_version", version); !written) return written;
  const bool service = store.config().role == ms::WriterRole::Service;
  if (service) {
    if (auto beat = store.meta_set("service_heartbeat", std::to_string(now)); !beat) return beat;
    if (auto written = store.meta_set("service_version", version); !written) return written;
  }
  qel_observability::info("qel::collector", "writer role taken", {{"role", service ? "service" : "client"}});
  return {};
}

ms::StoreResult<void> mark_service_db_snapshot(ms::MetricsStore& store, std::int64_t now) {
  return store.meta_set("service_db_snapshot", std::to_string(now));
}

bool measure_until(ms::MetricsStore& store, std::int64_t now) {
  const auto value = store.meta_get("measure_until");
  if (!value || !*value) return false;
  const auto until = parse_decimal(**value);
  // The deadline itself is already outside. A failed read, a missing value and text that is not a
  // number all mean no measuring.
  return until && now < *until;
}

}  // namespace qel_exec_history::collector::single_writer
