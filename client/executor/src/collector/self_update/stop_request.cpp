/*
 * Tells the service whether another program has asked it, through a time kept in the store's meta
 * table, to stay stopped for a while. read_stop_request looks at the file, reads the value over
 * its own read-only SQLite connection and passes the text to stop_request_in_force, which compares
 * it with now. Every failure on the way counts as no request, so a broken store cannot keep the
 * service down. The heartbeat removal at the end works on an already open store instead.
 */
#include "qel_executor/collector/stop_request.hpp"

#include <sqlite3.h>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::update {
namespace {

namespace log = qel_observability;
constexpr std::string_view kSelfUpdateStopTarget = "qel::collector::update";
// How long SQLite keeps retrying on a locked database, in milliseconds, before the read fails as
// busy.
constexpr int kReaderBusyMs = 5000;
// The desktop program asks for minutes; a request further ahead than this is
// a wrong value or a wrong clock and would keep the service away for good.
constexpr std::int64_t kLongestStop = 86'400;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

void warn_unread(const std::string& error, const std::filesystem::path& path) {
  log::warn(kSelfUpdateStopTarget, "stop request not read; going on as if not asked", {{"error", error}, {"path", path.string()}});
}

// An optional single sign and decimal digits only; an overflow fails.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // Remembered because from_chars accepts a leading minus but not a plus. "+15" is checked as
  // "15", then loses its sign and gives 15.
  const bool plus = text.starts_with('+');
  const std::string_view digits = text.substr(plus || text.starts_with('-') ? 1 : 0);
  // Refuses a lone sign, inner blanks and a second sign, so "-+5" fails here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (plus) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Without a handle there is no connection to ask, so the general text for the code is used.
std::string sqlite_text(sqlite3* db, int rc) {
  return std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (code " + std::to_string(rc) + ")";
}

// The stored text, none when there is no row; a failure as its text.
std::expected<std::optional<std::string>, std::string> read_value(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes ownership before the result is checked, because SQLite usually hands out a handle even
  // when opening fails, and that one needs closing too.
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (opened != SQLITE_OK) return std::unexpected(sqlite_text(raw, opened));
  if (const int rc = sqlite3_busy_timeout(raw, kReaderBusyMs); rc != SQLITE_OK)
    return std::unexpected(sqlite_text(raw, rc));
  sqlite3_stmt* prepared = nullptr;
  if (const int rc = sqlite3_prepare_v2(raw, "SELECT value FROM meta WHERE key = ?1", -1, &prepared, nullptr);
      rc != SQLITE_OK)
    return std::unexpected(sqlite_text(raw, rc));
  // Declared after db, so it is destroyed first and the statement is finalized before the
  // connection closes.
  std::unique_ptr<sqlite3_stmt, Finalizer> statement(prepared);
  sqlite3_bind_text(prepared, 1, "service_stop_until", -1, SQLITE_STATIC);
  const int stepped = sqlite3_step(prepared);
  // No row means nobody has asked, which is a normal answer and not an error.
  if (stepped == SQLITE_DONE) return std::optional<std::string>();
  if (stepped != SQLITE_ROW) return std::unexpected(sqlite_text(raw, stepped));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0));
  // A NULL value becomes empty text, which later fails to parse and so counts as no request. The
  // byte count is asked for after the text, so it matches the UTF-8 form just fetched.
  return std::optional<std::string>(text != nullptr ? std::string(text, sqlite3_column_bytes(prepared, 0)) : "");
}

}  // namespace

bool read_stop_request(const std::filesystem::path& store_path, std::int64_t now) {
  std::error_code error;
  const auto status = std::filesystem::status(store_path, error);
  // A missing file passes without a warning and is turned away by the regular-file test below.
  if (error && status.type() != std::filesystem::file_type::not_found) {
    log::warn(kSelfUpdateStopTarget, "stop request not read; going on as if not asked", {{"error", error.message()}});
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) return false;
  // A store this build cannot read holds no request of this build's, and a
  // read would make its -wal and -shm; the opener tells why it is refused.
  if (auto readable = qel_metrics_store::check_readable(store_path);
      !readable && qel_metrics_store::unreadable_reason(readable.error())) {
    return false;
  }
  const auto value = read_value(store_path);
  if (!value) {
    warn_unread(value.error(), store_path);
    return false;
  }
  // The outer result is known to be good here; the inner one is empty when the key has no row.
  return *value && stop_request_in_force(**value, now);
}

// Both ends are inclusive. With now = 1000, a stored 999 has expired, 1000 and 87400 are in force,
// and 87401 is ignored as more than 86400 seconds ahead.
bool stop_request_in_force(std::string_view stored, std::int64_t now) {
  const auto until = parse_signed(qel_base::unicode::trim(stored));
  if (!until || *until < now) return false;
  if (*until - now > kLongestStop) {
    log::warn(kSelfUpdateStopTarget, "stop request more than a day ahead ignored", {{"until", *until}, {"now", now}});
    return false;
  }
  return true;
}

// The log line is written only after the key is gone; a failed delete is returned for the caller
// to handle.
qel_metrics_store::StoreResult<void> clear_service_heartbeat(qel_metrics_store::MetricsStore& store) {
  if (auto deleted = store.meta_delete("service_heartbeat"); !deleted) return deleted;
  log::info(kSelfUpdateStopTarget, "service heartbeat cleared on graceful stop");
  return {};
}

}  // namespace qel_executor::collector::update
