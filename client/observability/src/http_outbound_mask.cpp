#include "http_outbound_mask.hpp"

#include <atomic>
#include <memory>

#include "event_memo.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::outbound_mask {

bool is_secret_field_name(std::string_view name) {
  return log_mask::is_sensitive_field(name) || log_mask::is_secret_key(qel_base::unicode::to_lower(name));
}

namespace {

std::atomic<std::shared_ptr<const log_mask::KnownMask>>& installed_mask() {
  static std::atomic<std::shared_ptr<const log_mask::KnownMask>> slot;
  return slot;
}

}  // namespace

std::string mask_text(std::string_view text, const log_mask::KnownMask& mask_known) {
  if (mask_known) return log_mask::mask_text(text, mask_known);
  if (const auto installed = installed_mask().load()) {
    return event_memo::masked(text, installed.get(), [&](std::string_view t) { return log_mask::mask_text(t, *installed); });
  }
  return log_mask::mask_message(text);
}

bool masks_known_values(const log_mask::KnownMask& mask_known) {
  return mask_known || installed_mask().load() != nullptr;
}

}  // namespace qel_observability::outbound_mask

namespace qel_observability::log_mask {

void install_known_mask(KnownMask mask) {
  outbound_mask::installed_mask().store(mask ? std::make_shared<const KnownMask>(std::move(mask)) : nullptr);
}

}  // namespace qel_observability::log_mask
