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
// then hands it to `inner`. A field whose name marks a secret is "***".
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

}  // namespace qel_observability
