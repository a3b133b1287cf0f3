// The APDEX target of every key operation, kept per infobase in meta.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_exec_history/bsp_history/reader.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_history::bsp_history::targets {

struct Target {
  double target_s = 0;
  bool long_op = false;
  friend bool operator==(const Target&, const Target&) = default;
};

using TargetMap = std::map<std::string, Target>;

// The last target of each operation of one file; `seen_before` lowers the
// conflict warning of a file read again to debug.
TargetMap collect(std::string_view infobase, std::span<const reader::ExportMeasurement> measurements,
                  bool seen_before);
// Compact JSON of the file's targets; none when it has none.
std::optional<std::string> to_json(std::string_view infobase, std::span<const reader::ExportMeasurement> measurements,
                                   bool seen_before);
qel_metrics_store::StoreResult<TargetMap> read(qel_metrics_store::MetricsStore& store, std::string_view label);

}  // namespace qel_exec_history::bsp_history::targets
