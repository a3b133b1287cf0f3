/*
 * Turns command outcomes into text for the log and reads CollectorUpdateState back from JSON.
 * Enumerations go through name_of, which picks a name by the enumerator's number, and variants go
 * through std::visit with a visitor struct each. Text members are quoted by text_value, so that
 * their content cannot be mistaken for the braces and commas around it. The JSON names and the log
 * names of CollectorUpdateState are two separate tables.
 */
#include "qel_executor/commands/outcomes.hpp"

#include <array>

#include <fmt/format.h>

namespace qel_executor::commands::outcomes {

// These are the JSON names: not_installed here is NotInstalled in the log. A new state needs an
// entry both here and in its log_text table.
constexpr auto qel_record(qel_base::records::Tag<CollectorUpdateState>) {
  using namespace qel_base::records;
  using S = CollectorUpdateState;
  return enum_record<S>("CollectorUpdateState", {{"not_installed", S::NotInstalled}, {"up_to_date", S::UpToDate},
                                                 {"replace", S::Replace}, {"service_newer", S::ServiceNewer},
                                                 {"needs_reinstall", S::NeedsReinstall}});
}

namespace {

// The enumerator's number is the index, so a table must follow the declaration order, from zero
// and without gaps; a swapped pair would log the wrong name with no error. A number past the table
// makes at() throw std::out_of_range.
template <class E, std::size_t N>
std::string name_of(E value, const std::array<std::string_view, N>& names) {
  return std::string(names.at(static_cast<std::size_t>(value)));
}

// A text as the log form shows it: in double quotes, quotes and back
// slashes escaped.
std::string text_value(std::string_view text) {
  std::string out = "\"";
  // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character never equal a
  // quote or a backslash. Example: a"b becomes "a\"b", outer quotes included.
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// One overload for each alternative and no catch-all: an alternative added to the variant does not
// compile in std::visit until it gets a text here.
struct UndoText {
  std::string operator()(const undo::Reverted&) const { return "Reverted"; }
  std::string operator()(const undo::NothingOurs&) const { return "NothingOurs"; }
  std::string operator()(const undo::NoSavedState&) const { return "NoSavedState"; }
  std::string operator()(const undo::PermissionDenied& v) const {
    return fmt::format("PermissionDenied {{ change_id: {}, detail: {} }}", v.change_id, text_value(v.detail));
  }
  std::string operator()(const undo::ChangedSinceApply& v) const { return fmt::format("ChangedSinceApply {{ change_id: {} }}", v.change_id); }
  std::string operator()(const undo::Failed& v) const { return fmt::format("Failed {{ detail: {} }}", text_value(v.detail)); }
};

// Doubled braces in a format string print single ones: a wait of 250 gives LockWait { ms: 250 }.
struct LockText {
  std::string operator()(const lock::Blocked& v) const { return fmt::format("Blocked {{ sessions: {} }}", v.sessions); }
  std::string operator()(const lock::LockWait& v) const { return fmt::format("LockWait {{ ms: {} }}", v.ms); }
};

struct CompactText {
  std::string operator()(const compact::Requested& v) const { return fmt::format("Requested {{ at: {} }}", v.at); }
  std::string operator()(const compact::Already& v) const { return fmt::format("Already {{ at: {} }}", v.at); }
  std::string operator()(const compact::Refused& v) const {
    return fmt::format("Refused {{ code: {}, detail: {} }}", text_value(v.code), text_value(v.detail));
  }
};

}  // namespace

std::string log_text(DiskReliefState value) { return name_of(value, std::array<std::string_view, 3>{"None", "Low", "Freed"}); }
// The array size is written by hand. Raising it without adding the name leaves an empty text in
// the last place, which at() returns without complaint.
std::string log_text(StepOutcome value) {
  return name_of(value, std::array<std::string_view, 10>{"Applied", "AlreadyApplied", "Reverted", "NothingToUndo", "Verified",
                                                         "NotVerified", "Declined", "NeedsInstruction", "Unknown", "Failed"});
}
std::string log_text(CheckVerdict value) { return name_of(value, std::array<std::string_view, 3>{"Ok", "Rejected", "Unverified"}); }
std::string log_text(CollectorRestartOutcome value) {
  return name_of(value, std::array<std::string_view, 4>{"NotInstalled", "Restarted", "WillReturn", "StillRunning"});
}
std::string log_text(ServiceRestartOutcome value) {
  return name_of(value, std::array<std::string_view, 3>{"Restarted", "WillReturn", "StillRunning"});
}
std::string log_text(CollectorUpdateState value) {
  return name_of(value, std::array<std::string_view, 5>{"NotInstalled", "UpToDate", "Replace", "ServiceNewer", "NeedsReinstall"});
}
std::string log_text(const UndoOutcome& value) { return std::visit(UndoText{}, value); }
std::string log_text(const LockState& value) { return std::visit(LockText{}, value); }
std::string log_text(const CompactRequestOutcome& value) { return std::visit(CompactText{}, value); }

// Infobases appear in the container's own iteration order, with their names quoted.
std::string log_text(const ClusterCounts& value) {
  std::string by_infobase = "{";
  for (const auto& [infobase, sessions] : value.sessions_by_infobase) {
    // The text starts as a lone brace, so a length above 1 means an entry is already there and a
    // comma is due. No infobases give {}, two give {"a": 2, "b": 1}.
    if (by_infobase.size() > 1) by_infobase += ", ";
    by_infobase += fmt::format("{}: {}", text_value(infobase), sessions);
  }
  by_infobase += "}";
  return fmt::format("ClusterCounts {{ sessions: {}, connections: {}, licenses: {}, sessions_by_infobase: {} }}",
                     value.sessions, value.connections, value.licenses, by_infobase);
}

std::expected<CollectorUpdateState, qel_base::records::Error> decode_update_state(const qel_base::json::Value& value) {
  // The object form {"replace": null} is unwrapped to the text "replace" and decoded like the
  // plain form. The size test comes before begin() is read, which an empty object would not allow.
  // An object of another shape goes to the reader as it is.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return qel_base::records::from_value<CollectorUpdateState>(qel_base::json::Value(value.begin().key()));
  }
  return qel_base::records::from_value<CollectorUpdateState>(value);
}

}  // namespace qel_executor::commands::outcomes
