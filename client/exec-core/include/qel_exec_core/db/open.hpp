// Opening qel.db ready for use: connection, set-up and every migration.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/statement.hpp"

namespace qel_exec_core::db {

// Opens the file (created when missing), sets it up and migrates it; logs
// "qel-executor: local SQLite opened and migrated" once it is ready. A
// failure as its text.
std::expected<DbHandle, std::string> open_migrated(std::string_view path);

// `open_migrated` without its read of every stored pair: for a program whose
// start-up does not wait for the mapping, which drops the pairs of no value
// as it reads it (`crash_masking::read_stored_mapping`).
std::expected<DbHandle, std::string> open_migrated_keeping_pairs(std::string_view path);

// Logs how many pairs of no value were dropped (see
// `mapping::drop_pairs_of_no_value`); a failure as a warning.
void log_pairs_dropped(const DbResult<int>& dropped);

// The same over a database that lives as long as the handle.
std::expected<DbHandle, std::string> open_in_memory();

}  // namespace qel_exec_core::db
