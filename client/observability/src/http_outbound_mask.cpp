#include "http_outbound_mask.hpp"

#include "qel_base/unicode.hpp"

namespace qel_observability::outbound_mask {

bool is_secret_field_name(std::string_view name) {
  return log_mask::is_sensitive_field(name) || log_mask::is_secret_key(qel_base::unicode::to_lower(name));
}

std::string mask_text(std::string_view text, const log_mask::KnownMask& mask_known) {
  return mask_known ? log_mask::mask_text(text, mask_known) : log_mask::mask_message(text);
}

}  // namespace qel_observability::outbound_mask
