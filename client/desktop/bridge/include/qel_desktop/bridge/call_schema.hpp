// The input schema of the tool a call of the service names, before the call
// runs: what the call's clear text is judged beside.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/tool_run.hpp"

namespace qel_desktop::bridge::call_schema {

// The schema as the tool's server lists it, that server started the way the
// run would start it when it is not running yet; null when the server
// cannot be had or does not check the tool's arguments (the run then fails
// or goes on as it would have).
boost::asio::awaitable<Json> input_schema(ToolRunState& state, const ToolCallRequest& request,
                                          const ProfilePair& profile);

}  // namespace qel_desktop::bridge::call_schema
