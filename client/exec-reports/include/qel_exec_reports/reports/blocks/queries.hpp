// The queries block: how fast the 1C reports ran, from the tech log, and
// the heaviest DBMS queries of the period, from the collected statistics.
#pragma once

#include <optional>
#include <string>

#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_metrics_store/query_stats.hpp"

namespace qel_exec_reports::reports::blocks::queries {

// A table of one column «Что видно» holding one text.
ReportTable note_table(std::string title, std::string text);
TableRow query_row(std::string hash, const qel_metrics_store::QueryTotals& totals);

// The block from what was loaded; cannot fail.
ReportBlock build_tables(const build::BlockArgs& args, const operations::LoadedOperations& reports,
                         const qel_metrics_store::QueryStatsReport& stats,
                         const std::optional<operations::Comparisons>& comparisons);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock initial);

}  // namespace qel_exec_reports::reports::blocks::queries
