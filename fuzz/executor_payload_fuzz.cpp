// The payload records of the executor's `ipc_send` commands, read from
// arbitrary JSON, and the refusal built from a failed read. Never a crash or
// an exception; a refusal never depends on the text values of the payload,
// which may hold passwords and keys (it reads the same with every text
// replaced); the unit-name form and the count reader keep their promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/payload.hpp"
#include "qel_base/json.hpp"
#include "qel_executor/commands/payload_records.hpp"

namespace commands = qel_executor::commands;
namespace records = commands::payload_records;
using qel_base::json::Value;

namespace {

// The value with every text, keys aside, replaced by one that means nothing.
Value texts_replaced(const Value& value) {
  if (value.is_string()) return "x";
  if (value.is_object()) {
    Value out = Value::object();
    for (const auto& [key, member] : value.items()) out[key] = texts_replaced(member);
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(texts_replaced(item));
    return out;
  }
  return value;
}

template <class Record>
void check_record(const Value& payload, const Value& replaced) {
  const auto read = records::decode<Record>(payload);
  const auto plain = records::decode<Record>(replaced);
  if (read.has_value() != plain.has_value()) __builtin_trap();
  if (read) return;
  const auto refusal = commands::invalid_record("qel/fuzz", "payload: ", read.error());
  if (refusal.detail() != commands::invalid_record("qel/fuzz", "payload: ", plain.error()).detail()) __builtin_trap();
  (void)refusal.text();
}

void check_records(const Value& payload) {
  const Value replaced = texts_replaced(payload);
  check_record<records::PathRequest>(payload, replaced);
  check_record<records::ClearIndexRequest>(payload, replaced);
  check_record<records::EmptyRequest>(payload, replaced);
  check_record<records::ReportBaselineRequest>(payload, replaced);
  check_record<records::ChangeRequest>(payload, replaced);
  check_record<records::NeedsRequest>(payload, replaced);
  check_record<records::PageIdRequest>(payload, replaced);
  check_record<records::TogglePayload>(payload, replaced);
  check_record<records::ApplyProposalRequest>(payload, replaced);
  check_record<records::ProposalIdRequest>(payload, replaced);
  check_record<records::ChangeIdRequest>(payload, replaced);
  check_record<records::RetractRequest>(payload, replaced);
  check_record<records::QueryStoreStatus>(payload, replaced);
}

void check_helpers(const Value& payload) {
  const Value named = commands::with_unit_name(payload, "mode");
  if (commands::with_unit_name(named, "mode") != named) __builtin_trap();
  if (payload.is_object() && named.size() != payload.size()) __builtin_trap();
  const auto count = commands::optional_count("qel/fuzz", payload, "limit");
  if (count && *count && **count < 0) __builtin_trap();
  if (!count && count.error().detail().find("payload.limit must be") == std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = qel_base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  check_records(*payload);
  check_helpers(*payload);
  return 0;
}
