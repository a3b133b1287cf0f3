// Argument readers of the query tools, the zone-less time they read and the
// text in which such a time is bound as a query parameter.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/timestamp.hpp"
#include "jsonrpc.hpp"

namespace qel_techlog_server::tools::query {

using jsonrpc::RpcError;
using jsonrpc::Value;
using format::timestamp::OffsetAt;

// A wall time of the 1C server's clock, cut to the index's microseconds.
using QueryTime = std::chrono::local_time<std::chrono::microseconds>;

// A text with a zone is seen on the server's wall clock with the offset in
// force at that instant; a zone-less text is that wall time already.
std::expected<QueryTime, RpcError> parse_timestamp_arg(std::string_view text,
                                                       std::string_view name,
                                                       const OffsetAt &zone);
std::expected<std::optional<QueryTime>, RpcError>
optional_timestamp_arg(const Value &arguments, std::string_view name,
                       const OffsetAt &zone);
std::expected<QueryTime, RpcError>
required_timestamp_arg(const Value &arguments, std::string_view name,
                       const OffsetAt &zone);
std::expected<std::optional<std::string>, RpcError>
event_name_filter_arg(const Value &arguments, std::string_view name);
std::expected<std::string, RpcError>
required_choice_arg(const Value &arguments, std::string_view name,
                    std::span<const std::string_view> allowed);
std::expected<std::uint64_t, RpcError> limit_arg(const Value &arguments,
                                                 std::uint64_t default_limit);

// A text that is not empty; anything else is no value, never an error.
std::optional<std::string> optional_text_arg(const Value &arguments,
                                             std::string_view name);
// The member, when `arguments` is an object that has it.
const Value *find_arg(const Value &arguments, std::string_view name);
// A JSON integer of at least 0.
std::optional<std::uint64_t> non_negative_integer(const Value &value);

RpcError not_initialized();
RpcError to_not_after_from();

// "%Y-%m-%d %H:%M:%S" and always six fraction digits.
std::string sql_timestamp(QueryTime t);
// "%Y-%m-%d" + separator + "%H:%M", then ":%S" when asked.
std::string format_time(QueryTime t, bool with_seconds, char separator);

} // namespace qel_techlog_server::tools::query
