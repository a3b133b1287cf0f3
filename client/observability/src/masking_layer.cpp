/*
 * Stands in front of another layer and hands it a masked copy of each event. on_event masks the
 * message, the event's own fields and the fields of every span with the same mask_known_, and
 * calls inner_ last, once all parts are ready.
 */
#include "qel_observability/masking_layer.hpp"

#include <string>
#include <vector>

#include "http_outbound_mask.hpp"
#include "qel_observability/logged_text.hpp"

namespace qel_observability {
namespace {

// A field's text may come from outside in any size: it is cut once masked.
// The message is the program's own text, or a server's line cut by its relay.
std::vector<Field> masked_fields(std::span<const Field> fields, const log_mask::KnownMask& mask_known) {
  const auto mask = [&mask_known](std::string_view text) { return outbound_mask::mask_text(text, mask_known); };
  std::vector<Field> out;
  out.reserve(fields.size());
  for (const Field& field : fields) {
    // The name is tested before the value's type, so a secret name hides a number as well as a
    // text.
    if (outbound_mask::is_secret_field_name(field.name)) {
      out.emplace_back(field.name, std::string(outbound_mask::hidden_field_value(field.name, mask_known)));
    } else if (const auto* text = std::get_if<std::string>(&field.value)) {
      out.emplace_back(field.name, logged_text::masked_bounded(*text, mask));
    } else if (const auto* debug = std::get_if<DebugText>(&field.value)) {
      out.emplace_back(field.name, DebugText{logged_text::masked_bounded(debug->text, mask)});
    } else {
      out.push_back(field);
    }
  }
  return out;
}

}  // namespace

bool is_hidden_secret(const Field& field) {
  const auto* text = std::get_if<std::string>(&field.value);
  // Only a string equal to the whole placeholder counts; a longer text containing it, or a
  // DebugText, gives false.
  return text != nullptr && *text == log_mask::kHiddenSecret;
}

MaskingLayer::MaskingLayer(std::shared_ptr<Layer> inner, log_mask::KnownMask mask_known)
    : inner_(std::move(inner)), mask_known_(std::move(mask_known)) {}

void MaskingLayer::on_event(const Event& event) {
  const std::string message = outbound_mask::mask_text(event.message, mask_known_);
  const std::vector<Field> fields = masked_fields(event.fields, mask_known_);
  std::vector<std::shared_ptr<const SpanData>> spans;
  spans.reserve(event.spans.size());
  for (const auto& span : event.spans) {
    // Spans are shared through pointers, so each is copied before its fields are replaced; other
    // holders keep the unmasked data.
    auto copy = std::make_shared<SpanData>(*span);
    copy->fields = masked_fields(span->fields, mask_known_);
    spans.push_back(std::move(copy));
  }
  // Starting from a full copy carries over whatever members the three assignments below do not
  // replace.
  Event masked = event;
  masked.message = message;
  masked.fields = fields;
  masked.spans = spans;
  inner_->on_event(masked);
}

}  // namespace qel_observability
