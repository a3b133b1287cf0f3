/*
 * Decides whether a metrics store is already owned by a service, so that another process can tell
 * whether to leave it alone. The evidence is a heartbeat and version strings read from the store's
 * metadata, plus a lock file beside the store that is probed through SQLite. The lock works by a
 * connection keeping an exclusive transaction open, which makes a reader's query fail as busy.
 * Unreadable evidence counts as no owner.
 */
#include "qel_metrics_store/single_writer.hpp"

#include <sqlite3.h>

#include <charconv>
#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"

namespace qel_metrics_store::single_writer {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::single_writer";

// Subtraction overflows only when the operands have opposite signs, so the sign of then picks the
// limit: a hugely negative then yields the maximum age, a hugely positive one the minimum.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, then, &out)) {
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// The heartbeat's age when it is neither missing nor too far ahead.
std::optional<std::int64_t> heartbeat_age(MetricsStore& store, std::int64_t now) {
  const auto beat = store.meta_get_i64("service_heartbeat");
  if (!beat) return std::nullopt;
  const std::int64_t age = saturating_age(now, *beat);
  // A slightly negative age is kept, tolerating small clock differences; callers then see it as
  // below any non-negative limit.
  if (age < -kFutureSkew) return std::nullopt;
  return age;
}

}  // namespace

// Both metrics.db and metrics map to metrics.service-alive.lock, since replace_extension supplies
// the dot itself.
std::filesystem::path lock_path_for(const std::filesystem::path& store_path) {
  std::filesystem::path out = store_path;
  if (out.has_extension()) {
    out.replace_extension("service-alive.lock");
  } else {
    out += ".service-alive.lock";
  }
  return out;
}

// Any one sign suffices: a fresh heartbeat, a held lock, or a newer service seen recently. The
// lock covers a service whose heartbeat has gone stale. The service itself always gets false.
bool service_owns_store(MetricsStore& store, bool is_service, std::int64_t now, std::int64_t max_age,
                        std::string_view own_version) {
  if (is_service) return false;
  if (const auto age = heartbeat_age(store, now); age && *age <= max_age) return true;
  if (service_alive(store.path())) return true;
  return store_belongs_to_newer_service(store, now, own_version);
}

bool service_alive(const std::filesystem::path& store_path) {
  const std::filesystem::path lock = lock_path_for(store_path);
  const std::string name = lock.string();
  if (name.find('\0') != std::string::npos || !qel_base::unicode::is_valid_utf8(name)) return false;
  sqlite3* raw = nullptr;
  // Without the create flag, a missing lock file fails to open and means no service, and probing
  // never leaves a file behind.
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return false;
  // With no wait, a held lock is reported at once.
  if (sqlite3_busy_timeout(raw, 0) != SQLITE_OK) return false;
  sqlite3_stmt* statement = nullptr;
  // Reading the schema table forces SQLite to take a shared lock, which opening alone does not do.
  int step = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
  if (step == SQLITE_OK) step = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (step == SQLITE_ROW) return false;
  // The low byte holds the primary code, so extended busy codes match too: 261 & 0xff is 5,
  // SQLITE_BUSY.
  if ((step & 0xff) == SQLITE_BUSY) return true;
  qel_observability::debug(kTarget, "service lock not checked; heartbeat decides",
                           {{"path", name}, {"error", std::string(sqlite3_errmsg(raw))}});
  return false;
}

std::optional<std::string> meta_get_text(MetricsStore& store, std::string_view key) {
  auto value = store.meta_get(key);
  if (!value || !*value) return std::nullopt;
  const std::string_view trimmed = qel_base::unicode::trim(**value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> owning_service_version(MetricsStore& store) {
  if (auto version = meta_get_text(store, "service_version")) return version;
  // The last writer's version counts only if that writer was a service.
  if (meta_get_text(store, "writer_role") == "service") return meta_get_text(store, "writer_version");
  return std::nullopt;
}

bool store_belongs_to_newer_service(MetricsStore& store, std::int64_t now, std::string_view own_version) {
  const auto version = owning_service_version(store);
  if (!version || !is_newer_version(*version, own_version)) return false;
  // A newer service that has not been seen for a week no longer runs here.
  const auto age = heartbeat_age(store, now);
  return age && *age <= kNewerServiceExpiry;
}

// Suffixes are dropped, so 1.4.0-beta+7 gives {1, 4, 0}. Empty parts, non-digits and numbers
// beyond 64 bits reject the whole text.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  text = qel_base::unicode::trim(text);
  if (const auto cut = text.find_first_of("-+"); cut != std::string_view::npos) text = text.substr(0, cut);
  text = qel_base::unicode::trim(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> out;
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(number);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Compares numerically, with missing parts as zero: 1.10 beats 1.9, while 1.2 and 1.2.0 tie. An
// unparsable side gives false.
bool is_newer_version(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (!left || !right) return false;
  const std::size_t n = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < left->size() ? (*left)[i] : 0;
    const std::uint64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::filesystem::path client_writer_lock_path(const std::filesystem::path& data_dir) {
  return data_dir / "client-writer.lock";
}

// Three outcomes: a connection holding the lock, an empty optional when another connection has it,
// or an error. The transaction is never committed here, so the lock lasts only while the caller
// keeps the returned connection open.
StoreResult<std::optional<Connection>> hold_lock_file(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return std::unexpected(sql::failure(raw, rc));
  sqlite3_busy_timeout(raw, 0);
  if (auto begun = sql::execute(raw, "BEGIN EXCLUSIVE"); !begun) {
    if (begun.error().code == SQLITE_BUSY) return std::optional<Connection>();
    return std::unexpected(std::move(begun.error()));
  }
  return std::optional<Connection>(std::move(connection));
}

}  // namespace qel_metrics_store::single_writer
