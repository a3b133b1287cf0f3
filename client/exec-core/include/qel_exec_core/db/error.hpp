// The error of every operation on the client database.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

struct sqlite3;

namespace qel_exec_core::db {

struct SqliteError {
  int code = 0;           // primary result code
  int extended_code = 0;  // extended result code
  std::string message;    // SQLite's own text
  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

class ClientDbError {
 public:
  enum class Kind : std::uint8_t { Sqlite, Migration, Json, Validation };

  static ClientDbError sqlite(SqliteError error);
  static ClientDbError migration(std::string text);
  static ClientDbError json(std::string text);
  static ClientDbError validation(std::string text);

  Kind kind() const { return static_cast<Kind>(detail_.index()); }
  // The carried SQLite error; only for Kind::Sqlite.
  const SqliteError* sqlite_error() const { return std::get_if<SqliteError>(&detail_); }
  // The carried text: SQLite's message for Kind::Sqlite.
  const std::string& text() const;

 private:
  struct Text {
    std::string value;
  };
  // Alternatives in the order of Kind.
  using Detail = std::variant<SqliteError, Text, Text, Text>;
  explicit ClientDbError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

// "sqlite error: …", "migration error: …", "json (de)serialization error: …",
// "validation error: …".
std::string to_string(const ClientDbError& error);
// The variant name with its content in parentheses; `multiline` puts the
// content on its own indented line.
std::string debug_string(const ClientDbError& error, bool multiline = false);

// The connection's last error after a call that returned `rc`.
SqliteError last_sqlite_error(sqlite3* connection, int rc);

}  // namespace qel_exec_core::db
