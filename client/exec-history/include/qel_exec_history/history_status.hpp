// Russian status texts of the history sources' cards, from facts the caller
// has gathered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_history::history_status {

enum class CardState : std::uint8_t { Enabled = 0, NeedsEnable = 1, Unavailable = 2, Declined = 3 };

struct SourceStatus {
  std::string text;
  std::optional<std::string_view> step;
  CardState state = CardState::Enabled;
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

struct BspExportFacts {
  int freshness = 2;   // 0 fresh, 1 stale, 2 none seen
  int configured = 1;  // 0 configured, 1 undetermined, 2 not configured
  bool installed = false;
  std::optional<std::int64_t> set_up_at;
  std::int64_t now = 0;
};

SourceStatus bsp_export_text(const BspExportFacts& facts);

// Date and time "dd.mm.yyyy hh:mm" at the caller's offset east of UTC (the
// store's day offset, so that every screen shows one local time); the
// decimal seconds when the moment lies outside the calendar.
std::string format_time(std::int64_t unix_seconds, std::int32_t utc_offset_s);

// The technological-log facts from meta; times are Unix seconds.
struct TechlogSourceState {
  std::optional<std::int64_t> refreshing_since;
  std::optional<std::int64_t> covered_until;
  std::optional<std::int64_t> refreshing_for;  // seconds, present with refreshing_since
  std::optional<std::int64_t> checked_at;
  std::optional<std::int64_t> verified_at;
  std::optional<std::string> history_status;  // ok, unavailable, not_enabled
  std::optional<std::string> index_status;    // ok, behind, refreshing, unavailable, not_enabled
  std::optional<std::string> index_error;
  std::int32_t utc_offset_s = 0;  // of the times in the texts
};

// None where the index state says nothing of its own.
std::optional<SourceStatus> techlog_card(const TechlogSourceState& state);
SourceStatus techlog_building_text(std::optional<std::int64_t> covered_until, std::int32_t utc_offset_s);
// The failure text with its cause, found by fragments of the error text.
SourceStatus techlog_failure_text(std::optional<std::string_view> error);
SourceStatus techlog_check_text(const TechlogSourceState& state);
// An enabled card turns to "needs setup" when the log lacks an event the speed reports need.
SourceStatus techlog_events_text(SourceStatus status, const std::optional<std::vector<std::string>>& events);

// The card's summary over the bases marked for reports.
std::string bases_to_set_up(std::span<const CardState> bases);

// The answer of the Query Store status tool for one base.
struct QueryStoreStatus {
  std::optional<std::string> state;
  std::optional<std::int64_t> readonly_reason;
  std::optional<std::int64_t> current_storage_size_mb;
  std::optional<std::int64_t> max_storage_size_mb;
};

// A failed status call; without a code the server did not start or could not be reached.
struct StatusCallFailure {
  std::string message;
  std::optional<std::string> code;
};

// `certificate_advice`: the checklist offers trusting the server certificate.
SourceStatus db_login_text(const StatusCallFailure& failure, bool certificate_advice);
SourceStatus query_store_text(const QueryStoreStatus& status);

// One base's service-user facts in one word: bit 0 the check failed, bit 8
// the step is installed, bit 16 the profile logs in as that user, bits 24-31
// the program's own change (0 applied, 1 undetermined, 2 none).
using ServiceUserFacts = std::uint32_t;
inline constexpr ServiceUserFacts kVerifyFailed = 1u << 0;
inline constexpr ServiceUserFacts kInstalled = 1u << 8;
inline constexpr ServiceUserFacts kProfileUsesIt = 1u << 16;
inline constexpr ServiceUserFacts change_state(std::uint8_t state) { return ServiceUserFacts{state} << 24; }

SourceStatus service_user_text(ServiceUserFacts facts);

}  // namespace qel_exec_history::history_status
