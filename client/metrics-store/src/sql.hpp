// The thin statement layer of the metrics file: prepared statements with
// positional binds, a cache of 16 of them per connection, and the rule that
// ends a write transaction.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_metrics_store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qel_metrics_store::sql {

using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::span<const std::uint8_t>>;

SqliteFailure last_failure(sqlite3* connection, int rc);
MetricsStoreError failure(sqlite3* connection, int rc);

class Statement {
 public:
  static StoreResult<Statement> prepare(sqlite3* connection, std::string_view text);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds the values to ?1, ?2, … in order.
  StoreResult<void> bind_all(std::span<const Param> params);
  StoreResult<void> bind_all(std::initializer_list<Param> params) { return bind_all(std::span(params.begin(), params.size())); }
  int parameter_count() const;
  // True while a row is ready.
  StoreResult<bool> step();
  // Steps to the end, then resets.
  StoreResult<void> run();
  void reset();
  sqlite3* connection() const { return connection_; }

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Up to 16 prepared statements, the least recently used one dropped first.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;
  explicit StatementCache(sqlite3* connection) : connection_(connection) {}
  // A ready statement for the text, reset and unbound by its last user.
  StoreResult<Statement*> get(std::string_view text);
  void clear() { entries_.clear(); }

 private:
  sqlite3* connection_;
  std::list<std::pair<std::string, Statement>> entries_;
};

// Runs one or more statements without parameters.
StoreResult<void> execute(sqlite3* connection, std::string_view text);
// Runs a statement with parameters that yields no rows.
StoreResult<void> execute(sqlite3* connection, std::string_view text, std::initializer_list<Param> params);
// The first column of the first row as an integer; none for no row or NULL.
StoreResult<std::optional<std::int64_t>> query_optional_int(sqlite3* connection, std::string_view text,
                                                            std::initializer_list<Param> params = {});

bool in_transaction(sqlite3* connection);
// ROLLBACK when a transaction is still open; its outcome is ignored.
void rollback_if_open(sqlite3* connection);
// COMMIT; a failed commit that left the transaction open is rolled back.
StoreResult<void> commit(sqlite3* connection);

std::int64_t changes(sqlite3* connection);
std::int64_t total_changes(sqlite3* connection);

// Decimal text within the signed 64-bit range: an optional sign, digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace qel_metrics_store::sql

namespace qel_metrics_store::sql {

// Through the cache: the first column of the first row as an integer, none
// for no row or NULL; the statement is reset afterwards.
StoreResult<std::optional<std::int64_t>> cached_int(StatementCache& cache, std::string_view text,
                                                    std::initializer_list<Param> params = {});
// Through the cache: the first column of the first row as a text.
StoreResult<std::optional<std::string>> cached_text(StatementCache& cache, std::string_view text,
                                                    std::initializer_list<Param> params = {});
// Through the cache: a statement without rows; the changed-row count.
StoreResult<std::int64_t> cached_run(StatementCache& cache, std::string_view text, std::initializer_list<Param> params = {});

}  // namespace qel_metrics_store::sql
