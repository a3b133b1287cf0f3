// What the program knows of the server and the tool a call of the service
// names, before the call runs: whether it knows them at all, and the tool's
// input schema, which the call's clear text is judged beside. The names are
// the service's own text; one the program does not know would come back
// quoted, masked or not by whether it is a real value, so such a call never
// runs, and what the service may name for free is only what the program lists.
#pragma once

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/tool_run.hpp"

namespace qel_desktop::bridge::call_schema {

// A catalogue id, or one of the servers the program runs in process.
bool knows_server(const ToolRunState& state, std::string_view mcp_id);

// The schema as the tool's server lists it, that server started the way the
// run would start it when it is not running yet; null when the server
// cannot be had or does not check the tool's arguments (the run then fails
// or goes on as it would have); UnknownTool when the server does not list it.
boost::asio::awaitable<std::expected<Json, ToolRunError>> input_schema(ToolRunState& state,
                                                                       const ToolCallRequest& request,
                                                                       const ProfilePair& profile);

}  // namespace qel_desktop::bridge::call_schema
