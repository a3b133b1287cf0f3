// The error of every operation on the client database.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "qel_sqlite/error.hpp"

namespace qel_exec_core::db {

using SqliteError = qel_sqlite::Error;

class ClientDbError {
 public:
  enum class Kind : std::uint8_t { Sqlite, Migration, Json, Validation };

  // A failed SQLite call is a failure of the client database.
  ClientDbError(SqliteError error);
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

}  // namespace qel_exec_core::db
