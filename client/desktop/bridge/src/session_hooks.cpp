/*
 * Reports the life of the connection to the two places that show it: status changes go to the
 * window as short fixed words, and each sent or received frame becomes a trace record. The hooks
 * finish without suspending, and the record is built from the frame's metadata alone.
 */
#include "qel_desktop/bridge/session_hooks.hpp"

#include <fmt/format.h>

#include "qel_observability/logged_text.hpp"

namespace qel_desktop::bridge {

namespace {

using qel_observability::trace::TraceDirection;
using qel_observability::trace::TraceRecord;

std::optional<std::string> text_of(const std::optional<qel_base::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace

// The service writes the type: the ring keeps a bounded head of it.
TraceRecord frame_record(const qel_platform::Clock& clock, TraceDirection direction,
                         const qel_exec_proto::FrameMeta& frame) {
  // The shortened type is used both as the record's type and in the summary, so neither holds the
  // full string.
  const std::string type = qel_observability::logged_text::bounded(frame.type);
  const std::string_view arrow = direction == TraceDirection::Out ? "→" : "←";
  TraceRecord record = TraceRecord::create(clock, direction, type, frame.payload_size);
  // An outgoing tool_result of 120 bytes reads "→ tool_result (120 bytes)".
  record.payload_summary = fmt::format("{} {} ({} bytes)", arrow, type, frame.payload_size);
  record.msg_id = text_of(frame.msg_id);
  record.session_id = text_of(frame.session_id);
  record.trace_id = text_of(frame.trace_id);
  return record;
}

boost::asio::awaitable<void> SessionHooks::on_connected() {
  window_events::emit_ws_status(*window_, "connected");
  co_return;
}

boost::asio::awaitable<void> SessionHooks::on_disconnected(std::string) {
  // The status says "reconnecting", not "disconnected", and the reason passed in is dropped.
  window_events::emit_ws_status(*window_, "reconnecting");
  co_return;
}

boost::asio::awaitable<void> SessionHooks::on_auth_rejected() {
  window_events::emit_ws_status(*window_, "auth_rejected");
  co_return;
}

boost::asio::awaitable<void> SessionHooks::on_frame_sent(qel_exec_proto::FrameMeta meta) {
  trace_->record(frame_record(*clock_, TraceDirection::Out, meta));
  co_return;
}

boost::asio::awaitable<void> SessionHooks::on_frame_received(qel_exec_proto::FrameMeta meta) {
  trace_->record(frame_record(*clock_, TraceDirection::In, meta));
  co_return;
}

}  // namespace qel_desktop::bridge
