// The posting block: the typical time of document postings, its change
// against the compare period, the postings table with APDEX and the detail
// table of the most harmful posting.
#pragma once

#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::reports::blocks::posting {

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock initial);

}  // namespace qel_exec_reports::reports::blocks::posting
