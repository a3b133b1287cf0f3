// The session's frame trace as the program holds it. The trace ring's
// namespace and the logger's trace() share a name, so no file can see both;
// this holder keeps the ring out of the files that log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "qel_observability/sentry_event.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop {

class FrameTrace {
 public:
  using BreadcrumbSink = std::function<void(qel_observability::sentry_client::Breadcrumb)>;

  // Each frame recorded also becomes a crash-report breadcrumb of category
  // "ws.frame".
  static FrameTrace create(std::size_t capacity, BreadcrumbSink breadcrumbs);

  std::size_t size() const;
  // The trace document the window copies for support.
  std::string snapshot(const qel_platform::Clock& clock) const;

  // The ring itself, for the files that record frames (frame_trace_ring.hpp).
  struct Ring;
  const std::shared_ptr<Ring>& ring() const { return ring_; }

 private:
  explicit FrameTrace(std::shared_ptr<Ring> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<Ring> ring_;
};

}  // namespace qel_desktop
