// One tool call of the service from its checked request to its one answer:
// the bound on its clear text, activity pulses, the profile snapshot, the local run within the call's
// time limit, masking of the result, and the reply.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/bridge/bridge_context.hpp"
#include "qel_desktop/bridge/classify.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_desktop::bridge {

// The profile row as the call takes it, never refused: a missing or
// unreadable row gives the fallback pair.
boost::asio::awaitable<ProfilePair> profile_pair(qel_exec_core::db::SharedDbHandle& db);

// Finishes once the reply is queued and the closing pulse emitted; gives
// the size of the result it weighed (none for a refused call).
boost::asio::awaitable<std::size_t> run_tool_call(const BridgeContext& context,
                                                  const qel_exec_proto::Envelope& envelope, ToolCallRequest request);

// Masking a large result builds a great many small blocks; freed, they would
// stay resident. Called once everything of the call is gone, its frame too.
void give_back_after(std::size_t weighed);

// The reply to a call whose masking could not be prepared; nothing runs.
boost::asio::awaitable<void> answer_mask_build_failure(const BridgeContext& context,
                                                       const qel_exec_proto::Envelope& envelope,
                                                       route::MaskBuildFailed call);

// The reply to a call that failed its checks.
boost::asio::awaitable<void> answer_malformed(const BridgeContext& context, const qel_exec_proto::Envelope& envelope,
                                              route::Malformed call);

}  // namespace qel_desktop::bridge
