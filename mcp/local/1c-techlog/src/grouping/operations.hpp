// Grouping of the technological-log rows of one process directory into
// executions of 1C user operations: the input rows, the call classes, the
// runs and the counters of what did not group cleanly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/rules.hpp"

namespace qel_techlog_server::grouping::operations {

// A text shared by every row and run that holds it; null means absent.
using SharedText = std::shared_ptr<const std::string>;

// A text of the input rows, kept by whoever keeps the rows; null means
// absent. The results never hold one: what outlives the rows is shared.
using RowText = const std::string*;

inline std::optional<std::string_view> text_of(const SharedText& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}
inline std::optional<std::string_view> text_of(RowText text) {
  return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Compares shared texts (and plain views) by their bytes.
struct TextLess {
  using is_transparent = void;
  bool operator()(const SharedText& a, const SharedText& b) const { return *a < *b; }
  bool operator()(const SharedText& a, std::string_view b) const { return std::string_view(*a) < b; }
  bool operator()(std::string_view a, const SharedText& b) const { return a < std::string_view(*b); }
};

enum class OperationEventKind : std::uint8_t { CALL, Context, SDBL, DBMS, TLOCK };

// DBMSSQL and DBPOSTGRS are both DBMS; any other name is no row.
std::optional<OperationEventKind> event_kind_from_name(std::string_view event_name);

// Immutable, and shared by all rows whose properties are equal.
struct OperationEventProps {
  RowText process_dir = nullptr;
  RowText client_id = nullptr;  // t:clientID, always present
  RowText process_name = nullptr;
  RowText session_id = nullptr;
  RowText usr = nullptr;
  RowText application_name = nullptr;
  RowText iname = nullptr;
  RowText mname = nullptr;
  RowText method = nullptr;
  RowText func = nullptr;
  RowText module = nullptr;
  RowText context = nullptr;
  RowText sdbl = nullptr;
};

// A busy hour's directory holds millions: a row is a pointer and four numbers.
struct OperationEvent {
  const OperationEventProps* props = nullptr;  // kept with the row's texts
  std::int64_t end_us = 0;  // the log writes an event when it ends
  std::int64_t duration_us = 0;
  std::uint32_t level = 0;
  OperationEventKind kind = OperationEventKind::CALL;
};

// A duration beyond the signed range becomes the signed maximum.
std::int64_t clamp_duration(std::uint64_t duration_us);
// Trimmed unsigned decimal with an optional "+"; 0 for anything else.
std::uint32_t parse_level(std::string_view level);
// End minus duration, saturating.
std::int64_t event_start(const OperationEvent& row);
// SessionID up to its first "(".
std::optional<std::string_view> session_text(const OperationEvent& row);

enum class CallClass : std::uint8_t { Excluded, BackgroundJob, ConfigRead, NoInterface, SessionService, Work };

enum class OperationRule : std::uint8_t { background_job, object_write, entry_point, query, read, call };
std::string_view operation_rule_name(OperationRule rule);

// What the runs of one operation share.
struct RunOperation {
  std::string key;
  std::optional<std::string> extension;
  OperationKind kind = OperationKind::other;
  OperationRule rule = OperationRule::call;
  friend bool operator==(const RunOperation&, const RunOperation&) = default;
};

// What the runs of one 1C session share.
struct RunSession {
  SharedText infobase;
  std::string session;
};

// A busy hour holds about a million runs: what runs have in common is
// shared, a run itself is three references and five numbers.
struct OperationRun {
  std::shared_ptr<const RunOperation> operation;
  std::shared_ptr<const RunSession> session;
  std::int64_t start = 0;
  std::int64_t end = 0;  // always in the window
  SharedText user;       // null when the first call has no Usr or an empty one
  std::uint64_t sql_us = 0;
  std::uint64_t lock_us = 0;
  std::uint64_t code_us = 0;
};

using UserSet = std::set<SharedText, TextLess>;
using UserSets = std::map<SharedText, UserSet, TextLess>;

struct GroupingResult {
  std::vector<OperationRun> runs;  // by end; equal ends in the order made
  UserSets users;                  // per infobase, the users of the counted calls
  std::uint64_t calls = 0;
  std::uint64_t sessionless_calls = 0;
  std::uint64_t open_spans = 0;
  std::uint64_t cut_spans = 0;
  std::uint64_t stray_closes = 0;
  std::uint64_t loose_events = 0;
  std::uint64_t clamped = 0;
};

using InfobaseSet = std::set<std::string, std::less<>>;

struct Window {
  std::int64_t from_us = 0;
  std::int64_t to_us = 0;
  bool contains(std::int64_t moment) const { return from_us <= moment && moment < to_us; }
};

// The infobase of the row by rule 1, and only when the set (if given) has it.
std::optional<std::string_view> event_infobase(const OperationEvent& row, const InfobaseSet* infobases);
// Only the presence of the infobase counts.
CallClass classify_call(const OperationEvent& row, std::optional<std::string_view> infobase);

// The rows of one process directory in read order; never fails. The
// connections and sessions are worked on up to `threads` threads, with the
// result a single thread gives.
GroupingResult build_operations(std::span<const OperationEvent> rows, Window window, const InfobaseSet* infobases,
                                unsigned threads = 1);

}  // namespace qel_techlog_server::grouping::operations
