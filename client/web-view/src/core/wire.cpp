/*
 * Converts between the JSON texts exchanged with the page and the program's values. Incoming calls
 * are read through a record description and then normalised, while answers are built as JSON
 * values and events are put together as text around a payload that is already JSON.
 */
#include "qel_web_view/wire.hpp"

#include <optional>

#include "qel_base/records.hpp"

namespace qel_web_view {

namespace {

struct CallRecord {
  std::int64_t id = 0;
  std::string command;
  std::optional<qel_base::json::Value> args;
};

constexpr auto qel_record(qel_base::records::Tag<CallRecord>) {
  using namespace qel_base::records;
  return struct_record<CallRecord>("PageCall", required("id", &CallRecord::id),
                                   required("command", &CallRecord::command), optional("args", &CallRecord::args));
}

}  // namespace

std::expected<PageCall, std::string> decode_call(std::string_view text) {
  auto decoded = qel_base::records::from_text<CallRecord>(text);
  if (!decoded) return std::unexpected(decoded.error().text());
  // A missing `args` and an explicit null both become {}, so command code can rely on an object;
  // an array or a string is refused.
  qel_base::json::Value args = decoded->args.value_or(qel_base::json::Value::object());
  if (args.is_null()) args = qel_base::json::Value::object();
  if (!args.is_object()) return std::unexpected(std::string("`args` must be an object"));
  return PageCall{decoded->id, std::move(decoded->command), std::move(args)};
}

std::string answer_text(std::int64_t id, const std::expected<qel_base::json::Value, std::string>& outcome) {
  qel_base::json::Value answer{{"id", id}, {"ok", outcome.has_value()}};
  if (outcome) {
    answer["value"] = *outcome;
  } else {
    answer["error"] = outcome.error();
  }
  return qel_base::json::write_compact(answer);
}

std::string event_text(std::string_view event, std::string_view payload_json) {
  std::string text = "{\"event\":";
  // The name is escaped here, but the payload is pasted in as it stands, so it must be one
  // complete JSON value.
  qel_base::json::append_string(text, event);
  text += ",\"payload\":";
  text += payload_json;
  text += '}';
  return text;
}

}  // namespace qel_web_view
