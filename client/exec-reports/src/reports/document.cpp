/*
 * Turns the report's enums into the fixed texts used in its JSON, and tallies blocks by state. The
 * text functions index a table by the enumerator's numeric value, so the order of each table must
 * follow the declaration of its enum. operation_kind_text is also compared with the kind text of
 * operation keys, so changing one of its texts affects filtering as well as output.
 */
#include "qel_exec_reports/reports/document.hpp"

#include <array>

namespace qel_exec_reports::reports {

namespace {

// The value must be below N, as the array is indexed without a check. A table listing fewer than N
// texts still compiles and yields empty views at its tail.
template <std::size_t N, class E>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) {
  return texts[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view block_id_text(BlockId id) {
  static constexpr std::array<std::string_view, 8> texts{"interface", "posting", "queries", "background",
                                                         "users",     "peaks",   "resources", "capacity"};
  return text_of(texts, id);
}

std::string_view block_state_text(BlockState state) {
  static constexpr std::array<std::string_view, 4> texts{"ready", "collecting", "needs_enable", "unavailable"};
  return text_of(texts, state);
}

std::string_view enable_source_text(EnableSource source) {
  static constexpr std::array<std::string_view, 5> texts{"eventlog", "techlog", "bsp", "collector", "dbms"};
  return text_of(texts, source);
}

// The enumerator with value 3, for instance, comes out as few_data.
std::string_view verdict_text(ChangeVerdict verdict) {
  static constexpr std::array<std::string_view, 10> texts{"worse",        "better",      "same",     "few_data",
                                                          "short_history", "rules_changed", "appeared", "gone",
                                                          "remained",     "borderline"};
  return text_of(texts, verdict);
}

std::string_view amount_unit_text(AmountUnit unit) {
  static constexpr std::array<std::string_view, 4> texts{"percent", "apdex_hundredths", "percent_points", "hours"};
  return text_of(texts, unit);
}

std::string_view operation_kind_text(OperationKind kind) {
  static constexpr std::array<std::string_view, 5> texts{"form_open", "posting", "report", "background", "other"};
  return text_of(texts, kind);
}

// The four state counts add up to total as long as each block holds one of the four states. The
// switch has no default, so a new state needs its own case to be counted.
Readiness count_readiness(const std::vector<ReportBlock>& blocks) {
  Readiness readiness;
  readiness.total = blocks.size();
  for (const auto& block : blocks) {
    switch (block.state) {
      case BlockState::Ready: ++readiness.ready; break;
      case BlockState::Collecting: ++readiness.collecting; break;
      case BlockState::NeedsEnable: ++readiness.needs_enable; break;
      case BlockState::Unavailable: ++readiness.unavailable; break;
    }
  }
  return readiness;
}

}  // namespace qel_exec_reports::reports
