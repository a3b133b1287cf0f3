// Resuming a deferred catch-up or backfill of one infobase from the window,
// instead of deleting the meta records by hand.
#pragma once

#include <optional>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::eventlog_history {

struct Resumed {
  bool catch_up = false;  // a retry time was removed; the next round catches up
  bool backfill = false;  // the done mark was removed; the next round backfills from the cursor
  friend bool operator==(const Resumed&, const Resumed&) = default;
};

// The infobase of the profile's `infobases` whose trimmed id is `id`; none
// when no entry has it (a blank id matches nothing).
qel_metrics_store::StoreResult<std::optional<Resumed>> resume(qel_metrics_store::MetricsStore& store,
                                                              const qel_base::json::Value& infobases,
                                                              std::string_view id);

}  // namespace qel_exec_history::eventlog_history
