// The bookkeeping every round starts with: which directory the index was
// built from, and the floor below which log hours are not indexed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "format/scan.hpp"
#include "indexer/context.hpp"
#include "indexer/duckdb/connection.hpp"
#include "indexer/index_error.hpp"
#include "indexer/local_time.hpp"
#include "indexer/schema.hpp"
#include "long_op/manager.hpp"

namespace qel_techlog_server::indexer::source_floor {

using duckdb::Connection;
using index_error::IndexError;
using local_time::LocalDateTime;

std::string dir_key(const std::filesystem::path& path);

std::expected<std::optional<LocalDateTime>, IndexError> floor_hour(Connection& connection);
std::expected<void, IndexError> raise_floor(Connection& connection, LocalDateTime hour);
std::expected<void, IndexError> set_source(Connection& connection, const std::filesystem::path& dir);

// Opens the index for the round and brings its bookkeeping in line with the
// scan: leftovers, spill directories, the clear floor, the source directory
// and marks of files the 1C server deleted.
std::expected<Connection, long_op::manager::JobError> check_source_and_floor(
    const IndexContext& context, const std::filesystem::path& index_path, const format::stream::TechlogScan& scan,
    std::optional<LocalDateTime> prune_before, const schema::LockRetryPolicy& policy);

}  // namespace qel_techlog_server::indexer::source_floor
