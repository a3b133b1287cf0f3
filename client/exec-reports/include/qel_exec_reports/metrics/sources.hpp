// The texts of the collection sources: whether the program's own recording,
// the event log and the technological log feed the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_history/history_status.hpp"

namespace qel_exec_reports::metrics::sources {

struct SourceText {
  bool available = false;
  std::string summary;
  friend bool operator==(const SourceText&, const SourceText&) = default;
};

// "%d.%m.%Y %H:%M" at the given offset east of UTC; the decimal seconds
// outside the calendar.
std::string local_time_text(std::int64_t seconds, std::int32_t offset);

// (name, retry_at) of the deferred-bases entries with a non-empty name and
// a whole retry time in the signed range; others are passed over.
std::vector<std::pair<std::string, std::int64_t>> deferred_bases(const qel_base::json::Value& entries);

struct EventlogState {
  std::optional<std::string> status;
  std::optional<std::string> details;
  std::optional<std::int64_t> checked_at;
  std::optional<std::int64_t> last_success_at;
};
SourceText eventlog_text(const EventlogState& state, std::int32_t offset);

struct TechlogState {
  qel_exec_history::history_status::TechlogSourceState card;
  std::optional<std::int64_t> oldest;
  std::optional<std::int64_t> bookmark;
};
SourceText techlog_text(const TechlogState& state, std::int32_t offset);

struct OwnState {
  bool any = false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::string> writer_role;
  std::optional<std::int64_t> heartbeat;
  bool cluster_login_unneeded = false;
  std::int64_t now = 0;
};
SourceText own_text(const OwnState& state, std::int32_t offset);

// The system log, only when the OS-log history found that `account` cannot
// read it (the meta value "unreadable"): what to do about it.
std::optional<SourceText> oslog_text(const std::optional<std::string>& access, std::string_view account);

}  // namespace qel_exec_reports::metrics::sources
