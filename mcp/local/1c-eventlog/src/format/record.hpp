// One event of the 1C event log with its codes resolved to names; both
// storage formats produce it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/datetime.hpp"
#include "qel_base/json.hpp"

namespace qel_eventlog_server::format {

enum class TransactionStatus { NotApplicable, Committed, Unfinished, RolledBack };
enum class LogLevel { Information, Error, Warning, Note };

std::string_view to_string(TransactionStatus status);
std::string_view to_string(LogLevel level);

struct EventlogRecord {
  NaiveDateTime datetime;
  TransactionStatus transaction_status = TransactionStatus::NotApplicable;
  std::optional<std::string> user;
  std::uint64_t user_id = 0;
  std::optional<std::string> computer;
  std::optional<std::string> application;
  std::uint64_t connection = 0;
  std::optional<std::string> event_type;
  LogLevel log_level = LogLevel::Information;
  std::string comment;
  std::optional<std::string> metadata;
  std::optional<std::string> metadata_uuid;  // 36 lower-case characters
  std::string data;
  std::string data_presentation;
  std::optional<std::string> worker_server;
  std::optional<std::uint32_t> port;
  std::optional<std::uint32_t> sync_port;
  std::uint64_t session = 0;
};

// The `events` array of the tool answers: one object per record, in order.
qel_base::json::Value record_to_json(std::span<const EventlogRecord> records);

}  // namespace qel_eventlog_server::format
