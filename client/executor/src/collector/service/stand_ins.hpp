// What the guard and the snapshot task get when the program hands in no
// switch-off of the techlog step or no reader of the DBMS settings: each
// says so instead of pretending to act.
#pragma once

#include <string>

#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_executor/collector/disk_guard/live.hpp"

namespace qel_executor::collector::service {

class NoTechlogUndo final : public disk_guard::EmergencyUndo {
 public:
  boost::asio::awaitable<disk_guard::UndoOutcome> undo_techlog(std::string) override {
    co_return disk_guard::undo::Failed{"switch-off of the techlog step is not available in this program"};
  }
};

class NoSettingsSink final : public db_snapshot::SettingsSink {
 public:
  std::optional<std::string> check(const db_snapshot::Json&) const override {
    return "dbms settings are not taken by this program";
  }
  std::expected<Merged, std::string> merge(qel_metrics_store::MetricsStore&, const db_snapshot::Json&,
                                           std::int64_t) override {
    return std::unexpected("dbms settings are not taken by this program");
  }
};

}  // namespace qel_executor::collector::service
