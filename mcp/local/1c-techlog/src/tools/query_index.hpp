// The index as a query tool sees it: one read-only connection per call,
// statements with bound parameters, and the replies for failures.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "indexer/context.hpp"
#include "indexer/duckdb/connection.hpp"
#include "jsonrpc.hpp"
#include "server_config.hpp"

namespace qel_techlog_server::tools::query {

using indexer::duckdb::Connection;
using indexer::duckdb::DbError;
using indexer::duckdb::Result;
using jsonrpc::RpcError;

RpcError index_not_built(std::string_view path, std::string_view reason);
// The stage's first dotted part chooses the hint of an out-of-memory reply.
RpcError query_error(std::string_view stage, const DbError &error);

std::expected<Connection, RpcError>
open_index(const indexer::IndexContext &context,
           const server::ServerConfig &config);

// A value bound to one "?" of a statement, in order.
using Param = std::variant<std::string, std::uint64_t>;

struct Filter {
  std::string clause; // empty, or "WHERE ..."
  std::vector<Param> params;
  // The matches are few (an id names them): their keys are gathered once
  // for both the count and the kept rows.
  bool few = false;
};

// Prepares under `<stage>.prepare`, binds and runs under `<stage>.query`.
std::expected<Result, RpcError> run_query(Connection &connection,
                                          std::string_view stage,
                                          std::string_view sql,
                                          const std::vector<Param> &params);

// "SELECT COUNT(*) FROM techlog_events " + clause; a negative count is 0.
// Whether the index holds the session_id and connect_id columns; a file
// only read since they were added lacks them. A failure is the stage's.
std::expected<bool, RpcError> has_id_columns(Connection &connection, std::string_view stage);

std::expected<std::uint64_t, RpcError> count_events(Connection &connection,
                                                    std::string_view stage,
                                                    const Filter &filter);

} // namespace qel_techlog_server::tools::query
