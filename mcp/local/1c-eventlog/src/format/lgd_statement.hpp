// Thin owning wrappers over the SQLite C API for the read-only lgd reader,
// with the column typing rules of the event log.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "format/lgd.hpp"

namespace qel_eventlog_server::format::lgd {

LgdError query_error(std::string message);

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Read-only, never created; waits up to 5 s for the 1C server's locks.
std::expected<Connection, LgdError> open_read_only(const std::string& path);

class Statement {
 public:
  static std::expected<Statement, LgdError> prepare(sqlite3* db, std::string_view sql);

  std::expected<void, LgdError> bind(int index, std::int64_t value);
  std::expected<void, LgdError> bind(int index, const std::string& value);
  // True while a row is available.
  std::expected<bool, LgdError> step();
  // Ready to step again from the first row; the bound values stay.
  void reset() { sqlite3_reset(statement_.get()); }

  std::expected<std::int64_t, LgdError> integer(int column) const;
  std::expected<std::optional<std::int64_t>, LgdError> optional_integer(int column) const;
  std::expected<std::optional<std::string>, LgdError> optional_text(int column) const;
  // The bytes stay valid until the statement steps or is reset.
  std::expected<std::span<const std::byte>, LgdError> blob(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  LgdError column_error(int column, std::string_view expected) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace qel_eventlog_server::format::lgd
