// A failed SQLite call, as every store of ours carries it inside its own
// error type.
#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace qel_sqlite {

struct Error {
  int code = 0;           // primary result code
  int extended_code = 0;  // extended result code
  std::string message;    // SQLite's own text
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// The error of a call that returned `rc`: the connection's own message, or
// SQLite's text for the code when the connection holds none for it (no
// connection, or a call that does not record its error there).
Error error_of(sqlite3* connection, int rc);

// A query that had to give a row gave none.
Error no_rows_error();

}  // namespace qel_sqlite
