// What one activity tick yields, and the series points it becomes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db {

// Byte equality, or equality of the full Unicode lower-case forms.
bool names_match(std::string_view a, std::string_view b, bool ignore_case);

// Database name → series label of the infobase.
struct BaseLabels {
  std::map<std::string, std::string> labels;
  bool ignore_case = false;

  // The first entry whose name matches, in the map's order.
  std::optional<std::string> label_of(std::string_view name) const;
};

using SeriesPoints = std::vector<std::pair<std::string, double>>;

struct DbCounts {
  double sessions = 0;
  double blocked = 0;
  std::optional<WaitTotals> waits;
  std::vector<DbBaseGroup> by_database;

  SeriesPoints to_points(const BaseLabels& labels) const;
  // The form the log field `counts` carries.
  std::string debug() const;
};

// SQL Server: the waits that accrued since the previous poll, absent after
// a connect or a counter reset; PostgreSQL: the waits of this moment.
DbCounts compute_counts(const DbPollOutput& output, const std::optional<WaitTotals>& previous_waits);

}  // namespace qel_exec_history::collector::db
