// The note an answer carries when its window reaches hours that thinning
// has reduced to their important events.
#pragma once

#include <expected>
#include <optional>

#include "tools/query_args.hpp"
#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::query {

// Adds `thinned_before` and `thinned_note` to `answer` when some hour was
// thinned and `lower` is none or earlier than the first unthinned hour.
std::expected<void, RpcError> thinned_note(Connection &connection,
                                           std::optional<QueryTime> lower,
                                           Value &answer);

} // namespace qel_techlog_server::tools::query
