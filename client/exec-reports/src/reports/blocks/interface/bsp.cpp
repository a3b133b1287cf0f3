// The key operations of the standard subsystems library: their targets, the
// infobases without them and the APDEX of one operation.
#include <algorithm>
#include <limits>

#include "qel_exec_history/infobase.hpp"
#include "qel_exec_reports/reports/blocks/interface.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::interface {

namespace ms = qel_metrics_store;

// Sorts executions into satisfied (up to the target), tolerating (up to four times the target) and
// frustrated (the rest). With 20, 12 and 8 of 40 the score is (4000 + 1200 + 40) / 80 = 65
// hundredths. An operation without executions has no score.
std::optional<ApdexScore> apdex_score(const ms::Sketch& durations, std::uint64_t target_us) {
  const std::uint64_t n = durations.count();
  if (n == 0) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t satisfied = durations.count_at_most(target_us);
  // Four times a very large target would wrap around to a small number, so it is capped at the
  // maximum.
  const std::uint64_t within_four = durations.count_at_most(target_us > kMax / 4 ? kMax : target_us * 4);
  __extension__ using Wide = unsigned __int128;
  const Wide h = (Wide{200} * satisfied + Wide{100} * (within_four - satisfied) + n) / (Wide{2} * n);
  return ApdexScore{satisfied, within_four - satisfied, n - within_four, static_cast<std::uint8_t>(h >= 100 ? 100 : h)};
}

// Takes whole hundredths, so the bands are 94 and up, 85 to 93, 70 to 84, 50 to 69, and below 50.
std::string_view apdex_rating(std::uint8_t hundredths) {
  if (hundredths > 93) return "отлично";
  if (hundredths > 84) return "хорошо";
  if (hundredths > 69) return "удовлетворительно";
  if (hundredths >= 50) return "плохо";
  return "недопустимо";
}

ms::StoreResult<operations::LoadedOperations> load_operations(const build::BlockArgs& args, const apdex::bsp::TargetsByBase& targets) {
  auto loaded = operations::load(args, {args.period, nullptr, ms::Breakdown::PerDay, true});
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The library's own target comes first.
  for (auto& op : loaded->summaries) {
    if (const auto target = apdex::bsp::key_operation_target(targets, op.identity)) {
      op.target_us = target->target_us;
      op.target_origin = static_cast<std::uint8_t>(apdex::TargetSource::Bsp);
    }
  }
  // The sort runs after the targets are replaced, and the interface block relies on this order
  // when it takes the first entry for its time split.
  operations::sort_by_harm(loaded->summaries);
  return loaded;
}

// An infobase counts as measured when at least one of its operations has a duration; a listed
// operation with no executions is not enough. The result keeps the order of labels.
std::vector<std::string> bases_without_bsp(const std::vector<std::string>& labels, const std::vector<operations::OperationSummary>& summaries) {
  std::vector<std::string> measured;
  for (const auto& op : summaries)
    if (op.durations.count() > 0)
      if (auto label = qel_exec_history::infobase_label(op.identity.infobase)) measured.push_back(std::move(*label));
  std::vector<std::string> out;
  for (const auto& label : labels)
    if (std::ranges::find(measured, label) == measured.end()) out.push_back(label);
  return out;
}

std::vector<KeyOperation> key_operation_entries(const std::vector<operations::OperationSummary>& summaries,
                                                const apdex::bsp::TargetsByBase& targets) {
  std::vector<KeyOperation> entries;
  for (const auto& op : summaries) {
    if (op.durations.count() == 0) continue;
    const auto target = apdex::bsp::key_operation_target(targets, op.identity);
    // An operation without a library target is kept, and it is not marked as default-like.
    entries.push_back({op, apdex::bsp::is_long_operation(targets, op.identity), target && target->default_like});
  }
  return entries;
}

}  // namespace qel_exec_reports::reports::blocks::interface
