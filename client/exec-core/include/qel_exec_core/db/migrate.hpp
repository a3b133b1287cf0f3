// The schema history of qel.db: 22 scripts keyed on SQLite's user_version.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "qel_exec_core/db/error.hpp"

struct sqlite3;

namespace qel_exec_core::db {

inline constexpr int kSchemaVersion = 22;

// Script n (index n-1) brings the file from version n-1 to n.
std::span<const std::string_view> migration_scripts();

// Runs the pending scripts in one transaction; a file newer than
// kSchemaVersion is refused and left untouched.
std::expected<void, ClientDbError> migrate(sqlite3* connection);

}  // namespace qel_exec_core::db
