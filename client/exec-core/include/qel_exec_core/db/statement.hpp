// The statement layer that every store of the client database uses: the
// shared SQLite layer, with failures read as client-database failures.
#pragma once

#include <expected>

#include "qel_exec_core/db/error.hpp"
#include "qel_sqlite/statement.hpp"
#include "qel_sqlite/transaction.hpp"

namespace qel_exec_core::db {

template <class T>
using DbResult = std::expected<T, ClientDbError>;

using qel_sqlite::nullable;
using qel_sqlite::Param;
using qel_sqlite::Statement;
using qel_sqlite::Transaction;

using qel_sqlite::changed_rows;
using qel_sqlite::execute;
using qel_sqlite::last_insert_rowid;
using qel_sqlite::no_rows_error;
using qel_sqlite::prepare_bound;
using qel_sqlite::query_int;

// The SQLite error code of a failure, 0 for the other kinds.
int extended_code(const ClientDbError& error);

}  // namespace qel_exec_core::db
