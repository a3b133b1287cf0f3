/*
 * Chooses how outgoing text and field values are masked, using a mask passed by the caller or else
 * one installed for the whole process. Installing swaps a shared slot atomically, and readers load
 * it without a lock of their own.
 */
#include "http_outbound_mask.hpp"

#include <atomic>
#include <memory>

#include "event_memo.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::outbound_mask {

bool is_secret_field_name(std::string_view name) {
  return log_mask::is_sensitive_field(name) || log_mask::is_secret_key(qel_base::unicode::to_lower(name));
}

namespace {

constexpr std::string_view kPatternHidden = "***";

// The mask and its callback are immutable and published together, so a reader cannot pair one
// installation's mask with another's callback.
struct InstalledMask {
  log_mask::KnownMask mask;
  std::function<void()> before_event;
};

std::atomic<std::shared_ptr<const InstalledMask>>& installed_mask() {
  static std::atomic<std::shared_ptr<const InstalledMask>> slot;
  return slot;
}

// Set while `before_event` runs on this thread: the events it logs skip it.
thread_local bool t_preparing = false;

}  // namespace

std::string mask_text(std::string_view text, const log_mask::KnownMask& mask_known) {
  if (mask_known) return log_mask::mask_text(text, mask_known);
  // The loaded pointer keeps this installation alive until masking ends, even if another thread
  // replaces it meanwhile.
  if (const auto installed = installed_mask().load()) {
    return event_memo::masked(text, installed.get(),
                              [&](std::string_view t) { return log_mask::mask_text(t, installed->mask); });
  }
  return log_mask::mask_message(text);
}

bool masks_known_values(const log_mask::KnownMask& mask_known) {
  return mask_known || installed_mask().load() != nullptr;
}

std::string_view hidden_field_value(std::string_view name, const log_mask::KnownMask& mask_known) {
  if (!masks_known_values(mask_known)) return kPatternHidden;
  return password_forms::names_a_secret(qel_base::unicode::to_lower(name), false) ? log_mask::kHiddenSecret
                                                                                 : kPatternHidden;
}

void before_event() {
  const auto installed = installed_mask().load();
  if (!installed || !installed->before_event || t_preparing) return;
  t_preparing = true;
  // The destructor clears the flag even when the callback throws; otherwise this thread would skip
  // every later refresh.
  struct Reset {
    ~Reset() { t_preparing = false; }
  } reset;
  installed->before_event();
}

}  // namespace qel_observability::outbound_mask

namespace qel_observability::log_mask {

// An empty mask uninstalls the current one and drops the given callback too; mask_text then falls
// back to mask_message.
void install_known_mask(KnownMask mask, std::function<void()> before_event) {
  outbound_mask::installed_mask().store(
      mask ? std::make_shared<const outbound_mask::InstalledMask>(std::move(mask), std::move(before_event)) : nullptr);
}

}  // namespace qel_observability::log_mask
