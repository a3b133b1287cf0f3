// What every envelope of one program run shares: built once by the session
// start command and kept for the life of the program.
#pragma once

#include <memory>

#include "qel_desktop/bridge/replies.hpp"
#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_desktop/bridge/tool_run.hpp"
#include "qel_desktop/bridge/window_events.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_proto/ws_sender.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_desktop::bridge {

struct BridgeContext {
  std::shared_ptr<WindowEventSink> window;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events;
  std::shared_ptr<qel_exec_proto::WsSender> sender;  // the session client's outbound queue
  std::shared_ptr<SessionTables> tables;
  std::shared_ptr<ToolRunState> tool_run;
  std::shared_ptr<qel_platform::Clock> clock;    // envelope times, rows
  std::shared_ptr<qel_platform::Random> random;  // envelope ids
  std::shared_ptr<qel_exec_proto::Timer> timer;  // the calls' own time limits and durations
  // What leaves in a tool_error: the log mask joined with the program's
  // known values and the call's own pairs.
  replies::TextMask outbound_mask;
  // The mapping's every value, for the texts the servers write themselves.
  std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> mapping_text =
      std::make_shared<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache>();
};

// The log mask over the process-wide known-values registry; with
// `mapping`, every value of the mapping too, selected in the same pass and
// before the free-text rules: a server's failure may quote a value the
// service holds the pseudonym of, whatever call showed it, and under that
// one pseudonym (an address listed as a host is that host, never an "ip_").
replies::TextMask known_values_mask(
    std::shared_ptr<const qel_exec_core::anonymizer::mapping_text_mask::MappingTextMask> mapping = nullptr);

}  // namespace qel_desktop::bridge
