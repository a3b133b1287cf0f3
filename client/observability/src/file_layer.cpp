/*
 * Turns each log event into one line of JSON and hands it to a line sink it shares with its owner.
 * format_line builds the object in a fixed key order, value_json masks or escapes each field on
 * the way in, and flush passes straight to the sink.
 */
#include "qel_observability/file_layer.hpp"

#include <nlohmann/json.hpp>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/masking_layer.hpp"

namespace qel_observability {
namespace {

using nlohmann::ordered_json;

// Line ends and tabs are escaped by JSON itself; every other control or
// format character is written \u{…}, as on the error stream, so that the
// file stays text for the tools that read it.
std::string text_json(std::string_view text) { return qel_base::unicode::escape_controls(text, "\n\r\t"); }

ordered_json value_json(const Field& field) {
  // The name alone decides: whatever type the value has, a sensitive field is written as "***",
  // unless is_hidden_secret already holds for it.
  if (log_mask::is_sensitive_field(field.name) && !is_hidden_secret(field)) return "***";
  return std::visit(
      [](const auto& v) -> ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DebugText>) {
          return text_json(v.text);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text_json(v);
        } else {
          return v;
        }
      },
      field.value);
}

void add_fields(ordered_json& object, std::span<const Field> fields) {
  // A name that comes twice keeps its first place in the object and takes the last value.
  for (const auto& field : fields) object[field.name] = value_json(field);
}

ordered_json span_json(const SpanData& span) {
  ordered_json object = ordered_json::object();
  add_fields(object, span.fields);
  // Set after the fields, so that a span field called "name" can't replace the span's own name.
  object["name"] = span.name;
  return object;
}

}  // namespace

FileLayer::FileLayer(std::shared_ptr<file::LineSink> sink) : sink_(std::move(sink)) {}

void FileLayer::on_event(const Event& event) { sink_->write(format_line(event)); }

void FileLayer::flush() { sink_->flush(); }

std::string FileLayer::format_line(const Event& event) {
  ordered_json line = ordered_json::object();
  line["timestamp"] = qel_base::time::format_log_ts(event.time);
  line["level"] = level_name(event.level);
  ordered_json fields = ordered_json::object();
  fields["message"] = text_json(event.message);
  add_fields(fields, event.fields);
  line["fields"] = std::move(fields);
  line["target"] = event.target;
  if (!event.spans.empty()) {
    // back() needs the check for an empty list above. The last span appears twice, here and at the
    // end of "spans".
    line["span"] = span_json(*event.spans.back());
    ordered_json spans = ordered_json::array();
    for (const auto& span : event.spans) spans.push_back(span_json(*span));
    line["spans"] = std::move(spans);
  }
  // Indent -1 keeps the object on one line. Bytes that aren't valid UTF-8 become U+FFFD, where the
  // default handler would throw out of the logging call.
  std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  text += '\n';
  return text;
}

}  // namespace qel_observability
