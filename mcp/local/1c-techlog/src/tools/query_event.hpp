// The event object of the search, neighbourhood and correlation answers and
// the select list that feeds it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::query {

using jsonrpc::Value;

extern const std::string_view EVENT_COLUMNS;

struct TechlogEventView {
  std::string datetime;
  std::uint64_t duration_us = 0;
  std::string event_name;
  std::string level;
  std::string process_dir;
  std::string log_file;
  std::optional<std::string> sql;
  std::optional<std::string> descr;
  std::optional<std::string> stack;
  std::optional<std::string> context;
  std::optional<std::string> func;
  std::optional<std::string> user_name;
  std::optional<std::string> client_computer_name;
  std::optional<std::string> connect_string;
  std::optional<std::string> sessionid;
  std::optional<std::string> connectid;
  std::optional<std::string> application_name;
  std::optional<std::string> infobase;

  Value to_json() const;
};

// One row of a query that selects EVENT_COLUMNS.
std::expected<TechlogEventView, DbError> event_to_json(Result &result,
                                                       std::uint64_t row);

struct EventMatches {
  Value events;
  std::uint64_t total = 0; // every row the filter matches
};

// The rows of techlog_events that `filter` matches, ordered by datetime in
// `direction` (ties by row id) and cut at `limit`, each row a view, and the
// number of all matches. The count runs under `count_stage`: for a filter
// always, first, as it also gives the span the keys are sorted in; without
// one only when the limit cut the list. The rest runs under `fetch_stage`.
std::expected<EventMatches, RpcError>
find_events(Connection &connection, std::string_view count_stage,
            std::string_view fetch_stage, const Filter &filter,
            std::string_view direction, std::uint64_t limit);

} // namespace qel_techlog_server::tools::query
