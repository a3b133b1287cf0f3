// The service's own clear text, bounded. A tool result's free-text rules
// give every value they find a keyed pseudonym, the same one the service was
// shown wherever that value came up before; a service that writes guesses
// into a call's arguments and reads their echo back could test them against
// the pseudonyms it knows. So what the rules find in what the service sent
// counts, per call and per conversation, and a call past either bound never
// runs (and adds no pseudonym).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_desktop::bridge::clear_text {

// Distinct values in the clear one call may carry.
inline constexpr std::size_t kPerCall = 16;

// The digests of the distinct values the free-text rules find in a tool
// call's `args` and `meta` (member names and `_meta` included) as the
// service sent them, so that a value the bridge restores from its pseudonym
// never counts; more than kPerCall only when the call has more. None for
// any other envelope.
std::vector<std::string> sent_values(const qel_exec_proto::Envelope& envelope);

// The refusal's text when the call may not run; else none, and its values
// are taken into the budget of its conversation.
std::optional<std::string_view> refusal(SessionTables& tables, const ToolCallRequest& request);

}  // namespace qel_desktop::bridge::clear_text
