/*
 * Gathers Apdex targets from two places and brings them to whole microseconds. One half reads the
 * user's profile, in milliseconds by operation kind; the other reads targets stored per infobase,
 * in seconds by operation name, and looks them up for a given operation. Bad entries are logged or
 * passed over so that a fallback target can apply, while other store errors are handed back to the
 * caller. A base whose targets all look alike is marked once on loading, and that mark later
 * travels with the target found.
 */
#include <cmath>
#include <limits>

#include "qel_exec_history/infobase.hpp"
#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::apdex {
namespace {

namespace log = qel_observability;

// Rounded half away from zero, within the unsigned range, at least 1.
std::uint64_t to_whole_us(double us) {
  const double rounded = std::round(us);
  // The bound is 2^64, the first double that does not fit. It has to be tested before the cast,
  // because converting an out-of-range double to an integer is undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  const auto whole = static_cast<std::uint64_t>(rounded);
  // A tiny positive target such as 0.3 us rounds to 0 and is raised to 1, so the result is never
  // zero.
  return whole == 0 ? 1 : whole;
}

}  // namespace

namespace targets {

std::optional<std::pair<OperationKind, std::uint64_t>> parse_target(std::string_view name,
                                                                    const qel_base::json::Value& value) {
  const auto kind = operations::kind_from_str(name);
  if (!kind) {
    log::warn(kLogTarget, "apdex target for an unknown operation kind skipped",
              {{"key", "apdex_targets_ms"}, {"kind", name}});
    return std::nullopt;
  }
  // A value that is not a number becomes 0 and fails the range test below, so both cases share one
  // warning.
  const double ms = value.is_number() ? value.get<double>() : 0.0;
  // Written as a negation so that NaN is refused too. An accepted 1500 ms becomes 1'500'000 us.
  if (!(ms > 0 && ms <= 86'400'000.0)) {
    log::warn(kLogTarget, "apdex target is not a number of milliseconds from 0 to one day; default used",
              {{"key", "apdex_targets_ms"}, {"kind", name}, {"value", qel_base::json::write_compact(value)}});
    return std::nullopt;
  }
  return std::pair{*kind, to_whole_us(ms * 1000.0)};
}

// A missing key gives an empty map silently, a key of the wrong type gives one with a warning.
// Within the object a bad entry is skipped and the rest still count.
std::map<OperationKind, std::uint64_t> from_profile(const qel_base::json::Value& extra) {
  std::map<OperationKind, std::uint64_t> result;
  if (!extra.is_object()) return result;
  const auto found = extra.find("apdex_targets_ms");
  if (found == extra.end()) return result;
  if (!found->is_object()) {
    log::warn(kLogTarget, "apdex targets in profile are not an object; defaults used", {{"key", "apdex_targets_ms"}});
    return result;
  }
  for (const auto& [name, value] : found->items())
    if (auto target = parse_target(name, value)) result[target->first] = target->second;
  return result;
}

}  // namespace targets

namespace bsp {
namespace {

// Zero, negative values and NaN all fail; exactly one day passes.
bool valid_seconds(double t) { return t > 0 && t <= 86'400.0; }

// The returned pointer and the one written to base_out point into the targets map, so they must
// not outlive it. On a miss at any step base_out stays untouched.
const qel_exec_history::bsp_history::targets::Target* find_entry(const TargetsByBase& targets,
                                                                 const operations::OperationIdentity& operation,
                                                                 const BaseTargets** base_out) {
  const auto label = qel_exec_history::infobase_label(operation.infobase);
  if (!label) return nullptr;
  const auto base = targets.find(*label);
  if (base == targets.end()) return nullptr;
  const auto entry = base->second.targets.find(operation.operation);
  if (entry == base->second.targets.end()) return nullptr;
  if (base_out) *base_out = &base->second;
  return &entry->second;
}

}  // namespace

// True when at least five valid targets agree with the first valid one to within 1e-6 s. Invalid
// ones are ignored: five of 1.0 and one of 0 are uniform, four of 1.0 are not.
bool is_uniform(const qel_exec_history::bsp_history::targets::TargetMap& targets) {
  std::optional<double> first;
  std::size_t valid = 0;
  for (const auto& [name, target] : targets) {
    if (!valid_seconds(target.target_s)) continue;
    if (!first) first = target.target_s;
    if (std::fabs(target.target_s - *first) >= 1e-6) return false;
    ++valid;
  }
  return valid >= 5;
}

// An unparsable value costs just that infobase, which is left out of the result; any other store
// error ends the whole read.
qel_metrics_store::StoreResult<TargetsByBase> targets_of_base(qel_metrics_store::MetricsStore& store,
                                                              const std::vector<std::string>& labels) {
  TargetsByBase result;
  for (const auto& label : labels) {
    auto read = qel_exec_history::bsp_history::targets::read(store, label);
    if (!read) {
      // The reader reports a value it cannot parse as a validation failure.
      if (read.error().kind() != qel_metrics_store::MetricsStoreError::Kind::Validation)
        return std::unexpected(read.error());
      log::warn("qel::reports", "bsp targets of the infobase are unreadable; fallback targets used",
                {{"infobase", label}, {"reason", read.error().text()}});
      continue;
    }
    // Must be worked out before the next line moves the map away.
    const bool uniform = is_uniform(*read);
    result[label] = BaseTargets{std::move(*read), uniform};
  }
  return result;
}

std::optional<KeyOperationTarget> key_operation_target(const TargetsByBase& targets,
                                                       const operations::OperationIdentity& operation) {
  const BaseTargets* base = nullptr;
  const auto* entry = find_entry(targets, operation, &base);
  if (!entry || !valid_seconds(entry->target_s)) return std::nullopt;
  // The last field marks a target that may be nobody's choice: the base is uniform, or the target
  // is one second.
  return KeyOperationTarget{to_whole_us(entry->target_s * 1'000'000.0), entry->long_op,
                            base->uniform || std::fabs(entry->target_s - 1.0) < 1e-6};
}

// Does not check the target's seconds, so an entry with an invalid target can still be marked
// long.
bool is_long_operation(const TargetsByBase& targets, const operations::OperationIdentity& operation) {
  const auto* entry = find_entry(targets, operation, nullptr);
  return entry && entry->long_op;
}

}  // namespace bsp
}  // namespace qel_exec_reports::reports::apdex
