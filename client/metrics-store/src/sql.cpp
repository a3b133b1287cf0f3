#include "sql.hpp"

#include <sqlite3.h>

#include <charconv>

namespace qel_metrics_store::sql {

SqliteFailure last_failure(sqlite3* connection, int rc) {
  const int extended = connection != nullptr ? sqlite3_extended_errcode(connection) : rc;
  const char* message = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
  // The connection keeps the last error only for calls that report it.
  if ((extended & 0xff) != (rc & 0xff)) return SqliteFailure{rc & 0xff, rc, sqlite3_errstr(rc)};
  return SqliteFailure{rc & 0xff, extended, message == nullptr ? "" : message};
}

MetricsStoreError failure(sqlite3* connection, int rc) { return MetricsStoreError::sqlite(last_failure(connection, rc)); }

StoreResult<Statement> Statement::prepare(sqlite3* connection, std::string_view text) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection, text.data(), static_cast<int>(text.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(failure(connection, rc));
  }
  return Statement(connection, raw);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

StoreResult<void> Statement::bind_all(std::span<const Param> params) {
  reset();
  sqlite3_clear_bindings(statement_);
  if (static_cast<int>(params.size()) != parameter_count()) return std::unexpected(failure(nullptr, SQLITE_RANGE));
  int index = 1;
  for (const Param& param : params) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&param)) {
      rc = sqlite3_bind_int64(statement_, index, *i);
    } else if (const auto* d = std::get_if<double>(&param)) {
      rc = sqlite3_bind_double(statement_, index, *d);
    } else if (const auto* t = std::get_if<std::string_view>(&param)) {
      rc = sqlite3_bind_text64(statement_, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<std::span<const std::uint8_t>>(&param)) {
      rc = sqlite3_bind_blob64(statement_, index, b->data(), b->size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement_, index);
    }
    if (rc != SQLITE_OK) return std::unexpected(failure(connection_, rc));
    ++index;
  }
  return {};
}

StoreResult<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto error = failure(connection_, rc);
  sqlite3_reset(statement_);
  return std::unexpected(std::move(error));
}

StoreResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { sqlite3_reset(statement_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
}

StoreResult<Statement*> StatementCache::get(std::string_view text) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == text) {
      entries_.splice(entries_.begin(), entries_, it);
      entries_.front().second.reset();
      return &entries_.front().second;
    }
  }
  auto statement = Statement::prepare(connection_, text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (entries_.size() >= kCapacity) entries_.pop_back();
  entries_.emplace_front(std::string(text), std::move(*statement));
  return &entries_.front().second;
}

StoreResult<void> execute(sqlite3* connection, std::string_view text) {
  const std::string owned(text);
  const int rc = sqlite3_exec(connection, owned.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure(connection, rc));
  return {};
}

StoreResult<void> execute(sqlite3* connection, std::string_view text, std::initializer_list<Param> params) {
  auto statement = Statement::prepare(connection, text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(params); !bound) return bound;
  return statement->run();
}

StoreResult<std::optional<std::int64_t>> query_optional_int(sqlite3* connection, std::string_view text,
                                                            std::initializer_list<Param> params) {
  auto statement = Statement::prepare(connection, text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return statement->optional_integer(0);
}

bool in_transaction(sqlite3* connection) { return sqlite3_get_autocommit(connection) == 0; }

void rollback_if_open(sqlite3* connection) {
  if (in_transaction(connection)) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
}

StoreResult<void> commit(sqlite3* connection) {
  const int rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  auto error = failure(connection, rc);
  rollback_if_open(connection);
  return std::unexpected(std::move(error));
}

std::int64_t changes(sqlite3* connection) { return sqlite3_changes64(connection); }
std::int64_t total_changes(sqlite3* connection) { return sqlite3_total_changes64(connection); }

std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qel_metrics_store::sql

namespace qel_metrics_store::sql {

namespace {

template <class Read>
auto first_column(StatementCache& cache, std::string_view text, std::initializer_list<Param> params, Read read)
    -> StoreResult<decltype(read(std::declval<Statement&>()))> {
  auto statement = cache.get(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  decltype(read(std::declval<Statement&>())) value{};
  if (*row) value = read(**statement);
  (*statement)->reset();
  return value;
}

}  // namespace

StoreResult<std::optional<std::int64_t>> cached_int(StatementCache& cache, std::string_view text,
                                                    std::initializer_list<Param> params) {
  return first_column(cache, text, params, [](Statement& s) { return s.optional_integer(0); });
}

StoreResult<std::optional<std::string>> cached_text(StatementCache& cache, std::string_view text,
                                                    std::initializer_list<Param> params) {
  return first_column(cache, text, params, [](Statement& s) { return s.optional_text(0); });
}

StoreResult<std::int64_t> cached_run(StatementCache& cache, std::string_view text, std::initializer_list<Param> params) {
  auto statement = cache.get(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  if (auto ran = (*statement)->run(); !ran) return std::unexpected(std::move(ran.error()));
  return changes((*statement)->connection());
}

}  // namespace qel_metrics_store::sql
