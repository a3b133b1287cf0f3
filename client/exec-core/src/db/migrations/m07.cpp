// Report summaries, one per infobase and period length.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The key allows one summary for an infobase and period length whatever the dates, so a 7-day
// summary for a later week has to replace the earlier one. Empty or reversed periods are refused.
extern const std::string_view kScript07 = R"sql(
CREATE TABLE IF NOT EXISTS report_summaries (
  infobase TEXT NOT NULL CHECK (length(infobase) > 0),
  period_days INTEGER NOT NULL CHECK (period_days > 0),
  period_from INTEGER NOT NULL,
  period_to INTEGER NOT NULL CHECK (period_to > period_from),
  summary TEXT NOT NULL,
  paragraphs TEXT NOT NULL,
  hardware_verdict TEXT,
  skill_version TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (infobase, period_days)
);
)sql";

}  // namespace qel_exec_core::db::migrations
