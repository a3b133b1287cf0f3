#include "qel_desktop/session_plug.hpp"

#include "qel_desktop/bridge/bridge.hpp"
#include "qel_desktop/bridge/session_hooks.hpp"
#include "qel_desktop/bridge/session_receiver.hpp"
#include "qel_desktop/bridge/tool_run.hpp"
#include "qel_desktop/frame_trace_ring.hpp"
#include "qel_executor/commands/confirmation.hpp"

namespace qel_desktop {

// The bridge of one session loop: inbound envelopes to the window and the
// local tools, frames to the trace and the window's connection status.
SessionPlugFactory session_plug() {
  return [](const SessionPlugInputs& in) {
    const ShellState& state = in.state;
    bridge::BridgeContext context{
        .window = state.events,
        .db = state.db,
        .events = state.masking_events,
        .sender = state.outbox,
        .tables = state.tables,
        .tool_run = std::make_shared<bridge::ToolRunState>(in.launcher, state.tables, state.gate, state.random),
        .clock = state.clock,
        .random = state.random,
        .timer = std::make_shared<qel_exec_proto::SteadyTimer>(),
        .outbound_mask = bridge::known_values_mask(),
        .mapping_text = state.mapping_text,
    };
    auto routed = bridge::Bridge::create(std::move(context), in.executor);
    return SessionPlug{std::make_shared<bridge::SessionReceiver>(routed, in.executor),
                       std::make_shared<bridge::SessionHooks>(state.events, state.trace->ring()->ring, state.clock)};
  };
}

}  // namespace qel_desktop
