// APDEX of the report's operations: where a target comes from, the profile
// and key-operation targets, the value in hundredths and its table cell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_history/bsp_history/targets.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::apdex {

// Where an operation's target time comes from; `None` has no target.
enum class TargetSource : std::uint8_t { Bsp = 0, Profile = 1, KindDefault = 2, Derived = 3, None = 255 };

// The label shown after a target time; empty when the source has none.
std::string_view source_label(TargetSource source, bool bsp_default_like);

// The built-in target of a kind in microseconds, or none.
std::optional<std::uint64_t> default_target_us(OperationKind kind);

// "0", "1", "0,5", "0,05"; above 100 reads as 100.
std::string format_hundredths(std::uint8_t hundredths);

// Satisfied plus half the tolerating over all executions, in hundredths,
// rounded half up; none without a target or an execution.
std::optional<std::uint8_t> apdex_hundredths(const qel_metrics_store::Sketch& durations,
                                             std::optional<std::uint64_t> target_us);

// Value h/100 and its text, or "—" without a value.
TableCell apdex_cell(const operations::OperationSummary& operation);

}  // namespace qel_exec_reports::reports::apdex

namespace qel_exec_reports::reports::apdex::targets {

inline constexpr std::string_view kLogTarget = "qel_exec_reports::reports::apdex::targets";

// One member of the profile's `apdex_targets_ms`: its kind and target in
// microseconds, or none (logged) when the member is not a valid target.
std::optional<std::pair<OperationKind, std::uint64_t>> parse_target(std::string_view name,
                                                                    const qel_base::json::Value& value);

// The valid targets of the profile's `extra`; kinds absent keep defaults.
std::map<OperationKind, std::uint64_t> from_profile(const qel_base::json::Value& extra);

}  // namespace qel_exec_reports::reports::apdex::targets

namespace qel_exec_reports::reports::apdex::bsp {

struct BaseTargets {
  qel_exec_history::bsp_history::targets::TargetMap targets;
  // At least five valid targets, all equal to the first: the library's
  // default left in place rather than targets set by hand.
  bool uniform = false;
};
using TargetsByBase = std::map<std::string, BaseTargets>;

struct KeyOperationTarget {
  std::uint64_t target_us = 1;
  bool long_op = false;
  bool default_like = false;
  friend bool operator==(const KeyOperationTarget&, const KeyOperationTarget&) = default;
};

bool is_uniform(const qel_exec_history::bsp_history::targets::TargetMap& targets);

// The stored key-operation targets of each label; an unreadable value is
// logged and leaves its infobase out, a store failure ends the read.
qel_metrics_store::StoreResult<TargetsByBase> targets_of_base(qel_metrics_store::MetricsStore& store,
                                                              const std::vector<std::string>& labels);

std::optional<KeyOperationTarget> key_operation_target(const TargetsByBase& targets,
                                                       const operations::OperationIdentity& operation);
bool is_long_operation(const TargetsByBase& targets, const operations::OperationIdentity& operation);

}  // namespace qel_exec_reports::reports::apdex::bsp
