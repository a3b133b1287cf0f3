// The server's state for the life of the process and the dispatch of one
// request by its method name.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jsonrpc.hpp"
#include "long_op/manager.hpp"
#include "qel_base/uuid.hpp"
#include "qel_platform/clock.hpp"
#include "server_config.hpp"
#include "tool_table.hpp"

namespace qel_techlog_server::server {

using jsonrpc::RpcError;
using jsonrpc::Value;

struct ServerState {
  std::vector<Value> descriptors;
  tool_table::ToolTable tool_table;
  std::optional<ServerConfig> config;
  std::shared_ptr<long_op::manager::JobManager> jobs;
  std::shared_ptr<const qel_platform::Clock> clock;
};

std::expected<Value, RpcError> handle_request(ServerState& state, std::string_view method, const Value& params);

// qel/job_status and qel/job_cancel: they read only the job manager.
bool is_job_method(std::string_view method);

std::expected<Value, RpcError> initialize(ServerState& state, const Value& params);

std::expected<qel_base::Uuid, RpcError> parse_job_id(std::string_view method, const Value& params);
std::expected<Value, RpcError> job_status(ServerState& state, const Value& params);
std::expected<Value, RpcError> job_cancel(ServerState& state, const Value& params);

}  // namespace qel_techlog_server::server
