/*
 * Names the autodetection phases, tells which phase must come before which, and renders a phase's
 * status as JSON or as one line of debug text. A failed status carries a PhaseFailure, given
 * directly or made from a probe's error. Both renderers print the state's name and add the
 * failure's details when there is one.
 */
#include "qel_exec_launcher/autodetect/phase.hpp"

#include <fmt/format.h>

namespace qel_exec_launcher::autodetect {

namespace {

// Indexed by the numeric value of PhaseState, so this table and kStateDebug must keep the
// enumerators' order; at() throws for a value past the end.
constexpr std::array<std::string_view, 6> kStateNames = {"pending", "running", "ok", "failed", "timeout", "skipped"};
constexpr std::array<std::string_view, 6> kStateDebug = {"Pending", "Running", "Ok", "Failed", "Timeout", "Skipped"};

// Escapes quotes and backslashes alone: a"b becomes Some("a\"b"), while a line break passes
// through as it is.
std::string debug_text(const std::optional<std::string>& setting) {
  if (!setting) return "None";
  std::string quoted = "Some(\"";
  for (const char c : *setting) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

}  // namespace

std::string_view label(PhaseId id) {
  static constexpr std::array<std::string_view, 6> labels = {"T1", "T2", "T3", "T4", "T5", "T6"};
  return labels.at(static_cast<std::size_t>(id));
}

// Two independent chains result: T1, T2, T4 and T3, T5, T6.
std::optional<PhaseId> prerequisite(PhaseId id) {
  switch (id) {
    case PhaseId::T2:
      return PhaseId::T1;
    case PhaseId::T4:
      return PhaseId::T2;
    case PhaseId::T5:
      return PhaseId::T3;
    case PhaseId::T6:
      return PhaseId::T5;
    case PhaseId::T1:
    case PhaseId::T3:
      break;
  }
  return std::nullopt;
}

PhaseStatus PhaseStatus::failed(PhaseFailure failure) {
  PhaseStatus status(PhaseState::Failed);
  status.failure_ = std::move(failure);
  return status;
}

PhaseStatus PhaseStatus::failed_from(const ProbeError& error) {
  // An unreachable probe's error loses its setting here, so neither renderer names one for it.
  return failed({error.category, error.unreachable, error.unreachable ? std::nullopt : error.setting});
}

Json status_json(const PhaseStatus& status) {
  Json out{{"state", kStateNames.at(static_cast<std::size_t>(status.state()))}};
  if (const auto* failure = status.failure()) {
    out["category"] = category_name(failure->category);
    out["unreachable"] = failure->unreachable;
    if (failure->setting) out["setting"] = *failure->setting;
  }
  return out;
}

std::string status_debug(const PhaseStatus& status) {
  const std::string_view name = kStateDebug.at(static_cast<std::size_t>(status.state()));
  const auto* failure = status.failure();
  if (failure == nullptr) return std::string(name);
  return fmt::format("{} {{ category: {}, unreachable: {}, setting: {} }}", name,
                     category_debug_name(failure->category), failure->unreachable, debug_text(failure->setting));
}

}  // namespace qel_exec_launcher::autodetect
