// Thinning: in hours below a bound only the important events stay, and
// each thinned hour is marked so it is never thinned again.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string_view>

#include "indexer/prune_pass.hpp"

namespace qel_techlog_server::indexer::thin {

using prune::LocalDateTime;

// An event stays when this holds; it goes unchanged into the statement.
inline constexpr std::string_view keep_rule =
    "event_name IN ('EXCP', 'EXCPCNTX', 'QERR', 'TDEADLOCK', 'TTIMEOUT', 'ATTN', 'PROC', 'ADMIN', 'LEAKS', 'MEM') OR "
    "CASE WHEN event_name = 'TLOCK' THEN coalesce(json_extract_string(props, '$.WaitConnections'), '') <> '' ELSE "
    "false END OR duration_us >= 1000000";

using ThinnedHours = std::set<LocalDateTime>;

// The first hour at or after `cursor` (or from the earliest event without
// one) and before `bound` that holds events and is not in `thinned`.
std::expected<std::optional<LocalDateTime>, prune::DbError> first_hour_in(prune::Connection& connection,
                                                                          const ThinnedHours& thinned,
                                                                          std::optional<LocalDateTime> cursor,
                                                                          LocalDateTime bound);

// One thinning pass below `thin_before` cut to the hour.
prune::Pass thin_pass(prune::Connection& connection, LocalDateTime thin_before, const prune::StopCheck& stop);

}  // namespace qel_techlog_server::indexer::thin
