// The schema history of the metrics file: twelve scripts keyed on SQLite's
// user_version.
#pragma once

#include <span>
#include <string_view>

#include "qel_metrics_store/error.hpp"

struct sqlite3;

namespace qel_metrics_store::migrations {

inline constexpr unsigned kSchemaVersion = 12;

// Script n (index n-1) takes a file from version n-1 to n.
std::span<const std::string_view> scripts();

// Runs the scripts above `from` in order inside the caller's transaction,
// then sets user_version to the current version.
StoreResult<void> run_migrations(sqlite3* connection, std::int64_t from);

}  // namespace qel_metrics_store::migrations
