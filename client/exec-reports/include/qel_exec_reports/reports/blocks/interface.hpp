// The interface block: key operations of the standard subsystems library as
// the user saw them, scored by APDEX, or the server side of form opens from
// the tech log where no key operation is measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/key_operations.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_exec_reports::reports::blocks::interface {

struct ApdexScore {
  std::uint64_t satisfied = 0;
  std::uint64_t tolerating = 0;
  std::uint64_t frustrated = 0;
  std::uint8_t hundredths = 0;
  friend bool operator==(const ApdexScore&, const ApdexScore&) = default;
};

// None without a target or an execution.
std::optional<ApdexScore> apdex_score(const qel_metrics_store::Sketch& durations, std::uint64_t target_us);
// «отлично» … «недопустимо».
std::string_view apdex_rating(std::uint8_t hundredths);

// The key operations of the period with their library target, else the
// profile's, the kind's default or the usual time; in harm order.
qel_metrics_store::StoreResult<operations::LoadedOperations> load_operations(const build::BlockArgs& args,
                                                                             const apdex::bsp::TargetsByBase& targets);
// The labels, in report order, without a measured key operation.
std::vector<std::string> bases_without_bsp(const std::vector<std::string>& labels,
                                           const std::vector<operations::OperationSummary>& summaries);
// The key operations with executions, in the summaries' order.
std::vector<KeyOperation> key_operation_entries(const std::vector<operations::OperationSummary>& summaries,
                                                const apdex::bsp::TargetsByBase& targets);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::interface
