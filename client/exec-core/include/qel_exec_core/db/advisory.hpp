// The advisory journal: the capability proposals the executor made and the
// user's decisions on them, with free JSON context; the latest row of a
// capability is its current decision.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::advisory {

enum class AdvisoryDecision : std::uint8_t { Proposed, Declined, Installed };

// "proposed", "declined", "installed".
std::string_view decision_text(AdvisoryDecision decision);

struct NewAdvisoryRecord {
  std::string capability;
  AdvisoryDecision decision = AdvisoryDecision::Proposed;
  qel_base::json::Value context;  // as a rule an object; its `target` names a setup target
};

struct AdvisoryRecord {
  std::int64_t id = 0;
  std::string capability;
  AdvisoryDecision decision = AdvisoryDecision::Proposed;
  qel_base::json::Value context;
  std::chrono::system_clock::time_point created_at;
};

// Appends a row stamped with the clock's time and gives it back as stored.
DbResult<AdvisoryRecord> record(sqlite3* connection, const qel_platform::Clock& clock,
                                const NewAdvisoryRecord& record);

// The first row of a statement that selects id, capability, decision,
// context and created_at; nothing when it gives no row. A row with an
// unknown decision or a context that is not JSON fails the call.
DbResult<std::optional<AdvisoryRecord>> read_row(sqlite3* connection, std::string_view sql,
                                                 std::initializer_list<Param> params);

// The current decision on a capability.
DbResult<std::optional<AdvisoryRecord>> latest(sqlite3* connection, std::string_view capability);
// The current decision on a capability for one target (the context's `target`).
DbResult<std::optional<AdvisoryRecord>> latest_for_target(sqlite3* connection, std::string_view capability,
                                                          std::string_view target);

}  // namespace qel_exec_core::db::advisory
