/*
 * Rewrites a report or breadcrumb in place, masking its texts and replacing values under secret
 * names. Structured data is walked recursively through objects and arrays, and numbers, booleans
 * and nulls stay as they are unless their key is secret.
 */
#include "sentry_masking.hpp"

#include "http_outbound_mask.hpp"
#include "qel_observability/logged_text.hpp"

namespace qel_observability::sentry_client {

namespace {

using Json = qel_base::json::Value;

// A log field's text may come from outside in any size: it is cut once masked.
void mask_json(Json& value, const log_mask::KnownMask& mask_known) {
  if (value.is_string()) {
    const auto mask = [&mask_known](std::string_view text) { return outbound_mask::mask_text(text, mask_known); };
    // Cutting before masking could split a secret so that its pattern no longer matched.
    value = logged_text::masked_bounded(value.get_ref<const std::string&>(), mask);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (outbound_mask::is_secret_field_name(it.key())) {
        // An object or array under a secret key is replaced whole, without a look inside.
        it.value() = outbound_mask::hidden_field_value(it.key(), mask_known);
      } else {
        mask_json(it.value(), mask_known);
      }
    }
  } else if (value.is_array()) {
    for (Json& element : value) mask_json(element, mask_known);
  }
}

}  // namespace

void mask_report(Report& report, const log_mask::KnownMask& mask_known) {
  report.message = outbound_mask::mask_text(report.message, mask_known);
  for (auto& [name, value] : report.tags) {
    value = outbound_mask::is_secret_field_name(name) ? std::string(outbound_mask::hidden_field_value(name, mask_known))
                                                      : outbound_mask::mask_text(value, mask_known);
  }
  // A part can repeat a tag's value, as before_send sets it, so it gets the same pattern masking.
  for (std::string& part : report.fingerprint) part = outbound_mask::mask_text(part, mask_known);
  mask_json(report.extra, mask_known);
  mask_json(report.contexts, mask_known);
}

void mask_breadcrumb(Breadcrumb& breadcrumb, const log_mask::KnownMask& mask_known) {
  breadcrumb.message = outbound_mask::mask_text(breadcrumb.message, mask_known);
  mask_json(breadcrumb.data, mask_known);
}

}  // namespace qel_observability::sentry_client
