// Readers of the tool arguments. They are lenient where a wrong type can be
// read as "not given", and name the argument whenever they refuse one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/datetime.hpp"
#include "format/record.hpp"
#include "jsonrpc.hpp"
#include "qel_base/json.hpp"

namespace qel_eventlog_server::tools {

template <typename T>
using ArgResult = std::expected<T, jsonrpc::RpcError>;

inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 10000;

// The first check of every tool call: initialize has given a path.
ArgResult<std::string> require_eventlog_path(const std::optional<std::string>& eventlog_path);

// A string member as received; any other type counts as absent.
std::optional<std::string> text_arg(const qel_base::json::Value& arguments, std::string_view name);
ArgResult<std::string> required_text_arg(const qel_base::json::Value& arguments, std::string_view name);

// "from"/"to": a non-string is no bound; a string must be YYYY-MM-DDTHH:MM:SS.
ArgResult<std::optional<format::NaiveDateTime>> datetime_arg(const qel_base::json::Value& arguments,
                                                             std::string_view name);

// A JSON integer of 0 or more, as written; none for any other value.
std::optional<std::uint64_t> non_negative_integer(const qel_base::json::Value& value);

// 100 when absent, at most 10000.
ArgResult<std::uint64_t> limit_arg(const qel_base::json::Value& arguments);

using LogLevels = std::vector<format::LogLevel>;

// Distinct levels in the order of their first mention; none means all levels.
ArgResult<std::optional<LogLevels>> parse_log_levels(const qel_base::json::Value& arguments);
jsonrpc::RpcError log_level_error(std::string_view value_text);

// Which refusal text a tool gives for a malformed object_id.
enum class UuidMessage { WithForm, Plain };

// The UUID in its 36-character lower-case form.
ArgResult<std::string> object_id_arg(const qel_base::json::Value& arguments, UuidMessage message);

jsonrpc::RpcError step_error(std::string_view value_text);

}  // namespace qel_eventlog_server::tools
