/*
 * Builds one row of the key operations table: the common operation cells, then the target and the
 * APDEX. It gives no row when the common cells cannot be made.
 */
#include "qel_exec_reports/reports/blocks/key_operations.hpp"

#include <fmt/format.h>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::interface {

std::optional<TableRow> key_operation_row(const KeyOperation& key, bool several_infobases) {
  const auto& op = key.operation;
  auto cells = operations::row(op, several_infobases);
  if (!cells) return std::nullopt;
  if (key.per_weight) cells->front().text = fmt::format("{} · {}", cells->front().text, "на единицу веса");
  const auto source = static_cast<apdex::TargetSource>(op.target_origin);
  if (source == apdex::TargetSource::None) {
    // Without a target a dash still fills the cell, otherwise the APDEX would slide into the
    // target column.
    cells->push_back({"—", std::nullopt});
  } else {
    std::string text = format::duration_us(static_cast<double>(op.target_us));
    if (const auto label = apdex::source_label(source, key.default_like); !label.empty())
      text = fmt::format("{} · {}", text, label);
    // The target is held in microseconds but the cell's number is in seconds: 1500000 shows as
    // «1,5 с» with the value 1.5.
    cells->push_back({std::move(text), static_cast<double>(op.target_us) / 1e6});
  }
  cells->push_back(apdex::apdex_cell(op));
  return TableRow{std::move(*cells), std::nullopt, std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::interface
