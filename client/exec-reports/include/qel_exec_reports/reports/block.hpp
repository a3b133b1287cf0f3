// A block as it starts, and the small table pieces the builders share.
#pragma once

#include <cstdint>
#include <string>

#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::block {

// State collecting, the block's title, scope and history need, and no
// source yet, so no coverage.
ReportBlock new_block(BlockId id);
TableColumn table_column(std::string id, std::string title, std::string unit);

}  // namespace qel_exec_reports::reports::block
