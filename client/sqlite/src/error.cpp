#include "qel_sqlite/error.hpp"

#include <sqlite3.h>

namespace qel_sqlite {

Error error_of(sqlite3* connection, int rc) {
  if (connection == nullptr) return Error{rc & 0xff, rc, sqlite3_errstr(rc)};
  const int extended = sqlite3_extended_errcode(connection);
  // The connection keeps the last error only for calls that report it.
  if ((extended & 0xff) != (rc & 0xff)) return Error{rc & 0xff, rc, sqlite3_errstr(rc)};
  const char* message = sqlite3_errmsg(connection);
  return Error{rc & 0xff, extended, message == nullptr ? "" : message};
}

Error no_rows_error() { return Error{SQLITE_NOTFOUND, SQLITE_NOTFOUND, "Query returned no rows"}; }

}  // namespace qel_sqlite
