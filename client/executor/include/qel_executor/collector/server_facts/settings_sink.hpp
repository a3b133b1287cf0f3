// The DBMS snapshot task's daily SQL Server settings, taken into the facts
// snapshot: the `server_settings` answer is read strictly, and the settings
// it carries replace the snapshot's DBMS part with a moment for each change.
#pragma once

#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"

namespace qel_executor::collector::server_facts {

class FactsSettingsSink final : public db_snapshot::SettingsSink {
 public:
  std::optional<std::string> check(const db_snapshot::Json& answer) const override;
  std::expected<Merged, std::string> merge(qel_metrics_store::MetricsStore& store, const db_snapshot::Json& answer,
                                           std::int64_t now) override;
};

}  // namespace qel_executor::collector::server_facts
