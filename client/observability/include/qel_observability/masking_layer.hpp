// Hides secrets and known values before a local layer writes an event: the
// log files and the error stream are read by whoever can read the machine's
// disk or a support bundle, so they get the masking the crash-report and
// log-server layers apply.
#pragma once

#include <memory>

#include "qel_observability/log.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_observability {

// Masks the message, every text field and every span field of an event,
// then hands it to `inner`. A field whose name marks a secret or a personal
// value is hidden whole (see `outbound_mask::hidden_field_value`).
class MaskingLayer final : public Layer {
 public:
  // An empty `mask_known` masks by patterns only.
  MaskingLayer(std::shared_ptr<Layer> inner, log_mask::KnownMask mask_known);

  void on_event(const Event& event) override;
  void flush() override { inner_->flush(); }

 private:
  std::shared_ptr<Layer> inner_;
  log_mask::KnownMask mask_known_;
};

// Whether the field holds the hidden secret's own text, as the masking
// layer writes a secret-named field where known values are masked: the
// layers behind it write that, and "***" for any other value of a
// sensitive field.
bool is_hidden_secret(const Field& field);

}  // namespace qel_observability
