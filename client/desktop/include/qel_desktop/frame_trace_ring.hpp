// The trace ring inside FrameTrace, for files that do not log.
#pragma once

#include "qel_desktop/frame_trace.hpp"
#include "qel_observability/trace.hpp"

namespace qel_desktop {

struct FrameTrace::Ring {
  std::shared_ptr<qel_observability::trace::TraceRing> ring;
};

}  // namespace qel_desktop
