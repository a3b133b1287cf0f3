/*
 * Turns event records into the JSON array of the tool answers. record_to_json appends what
 * record_object builds for each record; record_object takes its enum texts from the to_string
 * overloads and its optional fields from optional_json. The records are only read, and no state is
 * kept between calls.
 */
#include "format/record.hpp"

namespace qel_eventlog_server::format {

namespace {

// An absent value becomes JSON null instead of a missing key, so each record's object has the same
// set of keys.
template <typename T>
qel_base::json::Value optional_json(const std::optional<T>& value) {
  return value ? qel_base::json::Value(*value) : qel_base::json::Value(nullptr);
}

qel_base::json::Value record_object(const EventlogRecord& r) {
  qel_base::json::Value object = qel_base::json::Value::object();
  object["datetime"] = format_event_datetime(r.datetime);
  object["transaction_status"] = std::string(to_string(r.transaction_status));
  object["user"] = optional_json(r.user);
  // Fields that are not optional are written even at their default: a record with a null user
  // still shows a user_id, 0 if none was set.
  object["user_id"] = r.user_id;
  object["computer"] = optional_json(r.computer);
  object["application"] = optional_json(r.application);
  object["connection"] = r.connection;
  object["event_type"] = optional_json(r.event_type);
  object["log_level"] = std::string(to_string(r.log_level));
  object["comment"] = r.comment;
  object["metadata"] = optional_json(r.metadata);
  object["metadata_uuid"] = optional_json(r.metadata_uuid);
  object["data"] = r.data;
  object["data_presentation"] = r.data_presentation;
  object["worker_server"] = optional_json(r.worker_server);
  object["port"] = optional_json(r.port);
  object["sync_port"] = optional_json(r.sync_port);
  object["session"] = r.session;
  return object;
}

}  // namespace

std::string_view to_string(TransactionStatus status) {
  switch (status) {
    case TransactionStatus::NotApplicable: return "NotApplicable";
    case TransactionStatus::Committed: return "Committed";
    case TransactionStatus::Unfinished: return "Unfinished";
    case TransactionStatus::RolledBack: return "RolledBack";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new enumerator lacks its case.
  return "NotApplicable";
}

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Information: return "Information";
    case LogLevel::Error: return "Error";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Note: return "Note";
  }
  return "Information";
}

qel_base::json::Value record_to_json(std::span<const EventlogRecord> records) {
  qel_base::json::Value array = qel_base::json::Value::array();
  for (const auto& record : records) array.push_back(record_object(record));
  return array;
}

}  // namespace qel_eventlog_server::format
