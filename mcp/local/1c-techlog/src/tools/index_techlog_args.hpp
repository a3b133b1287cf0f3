// The arguments of `index_techlog`: reading, type rules and the refusal of
// housekeeping outside background work.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "format/timestamp.hpp"
#include "jsonrpc.hpp"
#include "main_workload.hpp"
#include "tools/load_guard.hpp"

namespace qel_techlog_server::tools::index_techlog {

using format::timestamp::LocalDateTime;
using format::timestamp::OffsetAt;
using jsonrpc::RpcError;
using jsonrpc::Value;

struct IndexArgs {
  std::optional<LocalDateTime> from;
  std::optional<LocalDateTime> to;
  std::optional<LocalDateTime> prune_before;
  std::optional<LocalDateTime> thin_before;
  std::optional<std::chrono::seconds> prune_budget_s;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> min_free_bytes;
  std::optional<std::uint64_t> max_read_bytes;
  std::optional<std::uint64_t> max_read_bytes_per_sec;
  std::optional<LoadGuardConfig> load_guard;
  bool heavy_allowed = true;
  bool newest_first = false;
  bool compact_requested = false;
  std::optional<std::string> process_filter;
};

// A text with a zone is seen on the server's wall clock with the offset in
// force at that instant, so it compares with the local hours of the file
// names; a zone-less "%Y-%m-%dT%H:%M:%S" is taken as written. Years 1 to
// 9999 are read; times beyond the records' years are fitted to them.
std::expected<std::optional<LocalDateTime>, RpcError> parse_time_arg(const Value& arguments, std::string_view name,
                                                                     const OffsetAt& zone);
std::expected<std::optional<std::uint64_t>, RpcError> parse_u64_arg(const Value& arguments, std::string_view name);
std::expected<std::optional<std::string>, RpcError> parse_process_filter(const Value& arguments);

// All members in order, then the window check and the workload check.
std::expected<IndexArgs, RpcError> parse_index_args(const Value& arguments, main::Workload workload,
                                                    const OffsetAt& zone);

}  // namespace qel_techlog_server::tools::index_techlog
