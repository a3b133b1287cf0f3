// Opening qel.db ready for use: connection, set-up and every migration.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qel_exec_core/db/handle.hpp"

namespace qel_exec_core::db {

// Opens the file (created when missing), sets it up and migrates it; logs
// "qel-executor: local SQLite opened and migrated" once it is ready. A
// failure as its text.
std::expected<DbHandle, std::string> open_migrated(std::string_view path);

// The same over a database that lives as long as the handle.
std::expected<DbHandle, std::string> open_in_memory();

}  // namespace qel_exec_core::db
