/*
 * Computes the Apdex score of an operation and prepares it for a table cell. The score is worked
 * out from a duration sketch and a target in microseconds, kept as whole hundredths from 0 to 100,
 * and then written with a decimal comma. Alongside are the built-in targets by operation kind and
 * the short labels that say where a target came from.
 */
#include <array>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/apdex.hpp"

namespace qel_exec_reports::reports::apdex {

std::string_view source_label(TargetSource source, bool bsp_default_like) {
  switch (source) {
    case TargetSource::Bsp:
      return bsp_default_like ? "возможно, по умолчанию" : "";
    case TargetSource::Profile:
      return "из настроек";
    case TargetSource::KindDefault:
      return "наша по умолчанию";
    case TargetSource::Derived:
      return "обычное время";
    case TargetSource::None:
      break;
  }
  return "";
}

// Targets are in microseconds, so 1'000'000 is one second; a kind outside the table has no
// default.
std::optional<std::uint64_t> default_target_us(OperationKind kind) {
  static constexpr std::array<std::pair<OperationKind, std::uint64_t>, 3> defaults{{
      {OperationKind::FormOpen, 1'000'000},
      {OperationKind::Posting, 2'000'000},
      {OperationKind::Report, 5'000'000},
  }};
  for (const auto& [k, us] : defaults)
    if (k == kind) return us;
  return std::nullopt;
}

// Values above 100 are clamped, and a trailing zero is dropped: 7 gives "0,07", 70 gives "0,7", 85
// gives "0,85".
std::string format_hundredths(std::uint8_t hundredths) {
  const unsigned h = hundredths > 100 ? 100U : hundredths;
  if (h == 0) return "0";
  if (h == 100) return "1";
  if (h % 10 == 0) return fmt::format("0,{}", h / 10);
  return fmt::format("0,{:02}", h);
}

std::optional<std::uint8_t> apdex_hundredths(const qel_metrics_store::Sketch& durations,
                                             std::optional<std::uint64_t> target_us) {
  const std::uint64_t n = durations.count();
  if (!target_us || n == 0) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t satisfied = durations.count_at_most(*target_us);
  // This count includes the satisfied ones. If four times the target would overflow, every
  // duration counts as tolerated.
  const std::uint64_t tolerated = *target_us > kMax / 4 ? n : durations.count_at_most(*target_us * 4);
  // 100·(s + t) overflows 64 bits for large counts.
  __extension__ using Wide = unsigned __int128;
  // Since t already contains s, (s + t) / 2n gives the tolerated-only part half weight. Adding n
  // rounds to nearest: n = 8, s = 5, t = 6 gives (1100 + 8) / 16 = 69.
  const Wide quotient = (Wide{100} * (Wide{satisfied} + tolerated) + n) / (Wide{2} * n);
  return static_cast<std::uint8_t>(quotient >= 100 ? 100 : quotient);
}

TableCell apdex_cell(const operations::OperationSummary& operation) {
  // An operation without a target origin shows a dash even if a target value is present.
  if (operation.target_origin == static_cast<std::uint8_t>(TargetSource::None)) return {"—", std::nullopt};
  const auto h = apdex_hundredths(operation.durations, operation.target_us);
  if (!h) return {"—", std::nullopt};
  return {format_hundredths(*h), static_cast<double>(*h) / 100.0};
}

}  // namespace qel_exec_reports::reports::apdex
