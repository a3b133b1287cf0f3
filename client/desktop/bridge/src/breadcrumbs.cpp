#include "qel_desktop/bridge/breadcrumbs.hpp"

#include <string>

namespace qel_desktop::bridge::breadcrumbs {

namespace {

using qel_observability::trace::TraceDirection;

std::string arrowed_kind(const TraceRecord& record) {
  const std::string_view arrow = record.direction == TraceDirection::Out ? "→" : "←";
  return std::string(arrow) + " " + record.kind;
}

}  // namespace

Breadcrumb frame_breadcrumb(const TraceRecord& record, std::chrono::system_clock::time_point now) {
  qel_base::json::Value data = qel_base::json::Value::object();
  data["direction"] = record.direction == TraceDirection::Out ? "out" : "in";
  data["kind"] = record.kind;
  data["payload_size"] = record.payload_size;
  if (record.msg_id) data["msg_id"] = *record.msg_id;
  if (record.session_id) data["session_id"] = *record.session_id;
  if (record.trace_id) data["trace_id"] = *record.trace_id;
  return Breadcrumb{.type = "default",
                    .category = "ws.frame",
                    .message = record.payload_summary ? *record.payload_summary : arrowed_kind(record),
                    .level = "info",
                    .timestamp = now,
                    .data = std::move(data)};
}

std::function<void(const TraceRecord&)> breadcrumb_hook(BreadcrumbSink add,
                                                        std::shared_ptr<const qel_platform::Clock> clock) {
  return [add = std::move(add), clock = std::move(clock)](const TraceRecord& record) {
    add(frame_breadcrumb(record, clock->now()));
  };
}

}  // namespace qel_desktop::bridge::breadcrumbs
