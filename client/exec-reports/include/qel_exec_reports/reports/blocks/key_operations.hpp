// The rows of the key operations of the standard subsystems library: the
// operations row, its target with the target's origin and its APDEX.
#pragma once

#include <optional>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/operations.hpp"

namespace qel_exec_reports::reports::blocks::interface {

struct KeyOperation {
  operations::OperationSummary operation;
  // Measured per unit of weight rather than per call.
  bool per_weight = false;
  // Its library target may be the library's default one.
  bool default_like = false;
};

// The operations cells, the target cell and the APDEX cell; none for an
// operation without executions.
std::optional<TableRow> key_operation_row(const KeyOperation& key, bool several_infobases);

}  // namespace qel_exec_reports::reports::blocks::interface
