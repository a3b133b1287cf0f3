/*
 * Keeps recent session frames in a ring and also reports them as breadcrumbs for crash reports.
 * The hook given to the ring builds a breadcrumb from a record and passes it to the sink.
 */
#include "qel_desktop/frame_trace.hpp"

#include "qel_desktop/frame_trace_ring.hpp"

namespace qel_desktop {

namespace trace = qel_observability::trace;


FrameTrace FrameTrace::create(std::size_t capacity, BreadcrumbSink breadcrumbs) {
  auto hook = [sink = std::move(breadcrumbs)](const trace::TraceRecord& record) {
    const bool inbound = record.direction == trace::TraceDirection::In;
    qel_observability::sentry_client::Breadcrumb crumb;
    crumb.category = "ws.frame";
    // A record without a summary is described by an arrow and its kind, so an inbound "ping" reads
    // "← ping".
    crumb.message = record.payload_summary.value_or((inbound ? "← " : "→ ") + record.kind);
    crumb.timestamp = record.at;
    crumb.data = {{"direction", inbound ? "in" : "out"}, {"kind", record.kind}, {"payload_size", record.payload_size}};
    // Ids that a record lacks are left out of the data, not stored as null.
    if (record.msg_id) crumb.data["msg_id"] = *record.msg_id;
    if (record.session_id) crumb.data["session_id"] = *record.session_id;
    if (record.trace_id) crumb.data["trace_id"] = *record.trace_id;
    sink(std::move(crumb));
  };
  return FrameTrace(std::make_shared<Ring>(Ring{trace::TraceRing::create(capacity, std::move(hook))}));
}

std::size_t FrameTrace::size() const { return ring_->ring->size(); }

std::string FrameTrace::snapshot(const qel_platform::Clock& clock) const { return trace::snapshot(*ring_->ring, clock); }

}  // namespace qel_desktop
