// The answers of the technological-log server's aggregation tools as the
// operations and technological-log histories read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_exec_history::ops_history {

struct CallAnswer {
  std::string end;
  std::uint64_t duration_us = 0;
  std::optional<std::string> user;
  std::uint64_t sql_us = 0;
  std::uint64_t lock_us = 0;
  std::uint64_t code_us = 0;
};

struct OperationAnswer {
  std::string key;
  std::string kind;
  std::string rule;
  std::vector<CallAnswer> calls;
};

struct BaseAnswer {
  std::string infobase;
  std::vector<OperationAnswer> operations;
};

// The whole answer of `aggregate_by_operation`.
struct Answer {
  std::string rules_version;
  std::vector<BaseAnswer> infobases;
};

// A decode failure as one text.
std::expected<Answer, std::string> decode_answer(const qel_base::json::Value& value);
std::expected<std::vector<BaseAnswer>, std::string> decode_bases(const qel_base::json::Value& value);

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::techlog_history {

struct EventAggregate {
  std::string event_type;
  std::int64_t count = 0;
  double avg_us = 0;
  double p95_us = 0;
};

// The whole answer of `aggregate_by_event`.
struct Aggregates {
  std::vector<EventAggregate> aggregates;
  std::int64_t total_events = 0;
};

std::expected<Aggregates, std::string> decode_aggregates(const qel_base::json::Value& value);

}  // namespace qel_exec_history::techlog_history
