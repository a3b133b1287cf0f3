#include "qel_observability/masking_layer.hpp"

#include <string>
#include <vector>

#include "http_outbound_mask.hpp"

namespace qel_observability {
namespace {

std::vector<Field> masked_fields(std::span<const Field> fields, const log_mask::KnownMask& mask_known) {
  std::vector<Field> out;
  out.reserve(fields.size());
  for (const Field& field : fields) {
    if (outbound_mask::is_secret_field_name(field.name)) {
      out.emplace_back(field.name, std::string("***"));
    } else if (const auto* text = std::get_if<std::string>(&field.value)) {
      out.emplace_back(field.name, outbound_mask::mask_text(*text, mask_known));
    } else if (const auto* debug = std::get_if<DebugText>(&field.value)) {
      out.emplace_back(field.name, DebugText{outbound_mask::mask_text(debug->text, mask_known)});
    } else {
      out.push_back(field);
    }
  }
  return out;
}

}  // namespace

MaskingLayer::MaskingLayer(std::shared_ptr<Layer> inner, log_mask::KnownMask mask_known)
    : inner_(std::move(inner)), mask_known_(std::move(mask_known)) {}

void MaskingLayer::on_event(const Event& event) {
  const std::string message = outbound_mask::mask_text(event.message, mask_known_);
  const std::vector<Field> fields = masked_fields(event.fields, mask_known_);
  std::vector<std::shared_ptr<const SpanData>> spans;
  spans.reserve(event.spans.size());
  for (const auto& span : event.spans) {
    auto copy = std::make_shared<SpanData>(*span);
    copy->fields = masked_fields(span->fields, mask_known_);
    spans.push_back(std::move(copy));
  }
  Event masked = event;
  masked.message = message;
  masked.fields = fields;
  masked.spans = spans;
  inner_->on_event(masked);
}

}  // namespace qel_observability
