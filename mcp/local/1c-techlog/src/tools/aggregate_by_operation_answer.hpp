// The answer of aggregate_by_operation: per infobase the operations of the
// window with their counts, distinct users and executions, the rule set's
// version and the counters of the reading and the grouping.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "grouping/operations.hpp"
#include "jsonrpc.hpp"
#include "tools/aggregate_by_operation_bound.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

using grouping::OperationKind;
using grouping::operations::GroupingResult;
using grouping::operations::OperationRule;
using jsonrpc::Value;

struct OperationCall {
  std::string start;
  std::string end;
  std::string session;
  std::optional<std::string> user;
  std::uint64_t duration_us = 0;
  std::uint64_t sql_us = 0;
  std::uint64_t lock_us = 0;
  std::uint64_t code_us = 0;
};

struct Operation {
  std::string key;
  std::vector<OperationCall> calls;
  std::set<std::string> extensions;
  std::uint64_t count = 0;
  std::uint64_t active_users = 0;
  grouping::operations::UserSet users;  // only counted, never written
  std::vector<std::uint32_t> runs;       // its runs in the grouping result, by end; never written
  OperationKind kind = OperationKind::other;
  OperationRule rule = OperationRule::call;
};

struct InfobaseOperations {
  std::string infobase;
  std::vector<Operation> operations;  // count descending, then (key, kind)
  std::uint64_t active_users = 0;
};

struct GroupingStats {
  std::uint64_t events = 0;
  std::uint64_t capped_long_calls = 0;
  std::uint64_t calls = 0;
  std::uint64_t sessionless_calls = 0;
  std::uint64_t open_spans = 0;
  std::uint64_t cut_spans = 0;
  std::uint64_t stray_closes = 0;
  std::uint64_t loose_events = 0;
  std::uint64_t clamped = 0;
};

struct OperationAnswer {
  std::string rules_version;
  std::vector<InfobaseOperations> infobases;  // by name
  const Value* from = nullptr;                // the arguments' own values; null when absent
  const Value* to = nullptr;
  std::uint64_t total_operations = 0;
  std::uint64_t omitted_calls = 0;  // runs counted but not listed; written only when some are
  GroupingStats stats;
};

// The runs must come sorted by end, as the flow merges them. When the
// written answer would pass `byte_limit`, only the longest runs are listed
// (each operation's longest first); counts still cover every run.
OperationAnswer build_stats(const Value& arguments, const GroupingResult& result, std::uint64_t events,
                            std::uint64_t capped_long_calls, std::size_t byte_limit = answer_byte_limit);

// Every object with its members in byte order of their names.
Value serialize_output(OperationAnswer&& answer);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
