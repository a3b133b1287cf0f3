/*
 * Gives an error's extended SQLite code, or 0 when it holds no SQLite error.
 */
#include "qel_exec_core/db/statement.hpp"

namespace qel_exec_core::db {

int extended_code(const ClientDbError& error) {
  const SqliteError* sqlite = error.sqlite_error();
  return sqlite == nullptr ? 0 : sqlite->extended_code;
}

}  // namespace qel_exec_core::db
