// The arguments of the logcfg.xml proposal, read and checked in their fixed
// order; the first fault is the answer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrpc.hpp"

namespace qel_techlog_server::tools::suggest_logcfg {

inline constexpr std::array<std::string_view, 6> kScenarios = {
    "slow_documents", "blocking_diagnostics", "exception_hunt", "audit_user_activity", "performance_calls", "custom"};

struct LogcfgRequest {
  std::string scenario;
  std::string platform_version;
  std::optional<std::vector<std::string>> custom_events;
  std::map<std::string, std::string, std::less<>> custom_filters;  // byte order of the names
  std::optional<std::string> log_location;
  std::uint32_t history_hours = 24;
};

// 8.N.D or 8.N.D.D with N one of 3..9 and D one or more ASCII digits.
bool is_platform_version(std::string_view text);

std::expected<LogcfgRequest, jsonrpc::RpcError> read_request(const jsonrpc::Value& arguments);

}  // namespace qel_techlog_server::tools::suggest_logcfg
