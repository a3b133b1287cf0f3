// What the commands of the collector, the setup wizard, the index and the
// access checks classify their outcomes by, with the one text form in which
// the log fields show them: `Reverted`, `PermissionDenied { change_id: 4,
// detail: "…" }`. The auto-detection phase status and the DBMS kind keep
// theirs next to their types.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_executor::commands::outcomes {

enum class DiskReliefState { None, Low, Freed };
enum class StepOutcome { Applied, AlreadyApplied, Reverted, NothingToUndo, Verified, NotVerified, Declined, NeedsInstruction, Unknown, Failed };
enum class CheckVerdict { Ok, Rejected, Unverified };
enum class CollectorRestartOutcome { NotInstalled, Restarted, WillReturn, StillRunning };
enum class ServiceRestartOutcome { Restarted, WillReturn, StillRunning };
enum class CollectorUpdateState { NotInstalled, UpToDate, Replace, ServiceNewer, NeedsReinstall };

namespace undo {
struct Reverted {};
struct NothingOurs {};
struct NoSavedState {};
struct PermissionDenied {
  std::int64_t change_id = 0;
  std::string detail;
};
struct ChangedSinceApply {
  std::int64_t change_id = 0;
};
struct Failed {
  std::string detail;
};
}  // namespace undo
using UndoOutcome = std::variant<undo::Reverted, undo::NothingOurs, undo::NoSavedState, undo::PermissionDenied,
                                 undo::ChangedSinceApply, undo::Failed>;

namespace lock {
struct Blocked {
  std::uint64_t sessions = 0;
};
struct LockWait {
  std::uint64_t ms = 0;
};
}  // namespace lock
using LockState = std::variant<lock::Blocked, lock::LockWait>;

namespace compact {
struct Requested {
  std::int64_t at = 0;
};
struct Already {
  std::int64_t at = 0;
};
struct Refused {
  std::string code;
  std::string detail;
};
}  // namespace compact
using CompactRequestOutcome = std::variant<compact::Requested, compact::Already, compact::Refused>;

struct ClusterCounts {
  std::uint64_t sessions = 0;
  std::uint64_t connections = 0;
  std::uint64_t licenses = 0;
  std::map<std::string, std::uint64_t> sessions_by_infobase;
};

std::string log_text(DiskReliefState value);
std::string log_text(StepOutcome value);
std::string log_text(CheckVerdict value);
std::string log_text(CollectorRestartOutcome value);
std::string log_text(ServiceRestartOutcome value);
std::string log_text(CollectorUpdateState value);
std::string log_text(const UndoOutcome& value);
std::string log_text(const LockState& value);
std::string log_text(const CompactRequestOutcome& value);
std::string log_text(const ClusterCounts& value);

// "not_installed", "up_to_date", "replace", "service_newer",
// "needs_reinstall", or an object whose only member is one of them with null.
std::expected<CollectorUpdateState, qel_base::records::Error> decode_update_state(const qel_base::json::Value& value);

}  // namespace qel_executor::commands::outcomes
