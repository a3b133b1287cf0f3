/*
 * Lifts a pause by hand for one infobase, by deleting the records that hold back its catch-up and
 * its backfill. It changes the store alone: a runner's deferrals in memory follow when
 * load_deferrals reads the records again.
 */
#include "qel_exec_history/eventlog_history/resume.hpp"

#include <algorithm>

#include "common.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history {

namespace log = qel_observability;

// An empty optional means that no infobase matched the id. A Resumed with both flags false means
// that it was found but neither record was set.
qel_metrics_store::StoreResult<std::optional<Resumed>> resume(MetricsStore& store, const Json& infobases,
                                                              std::string_view id) {
  const std::string_view wanted = qel_base::unicode::trim(id);
  if (wanted.empty() || !infobases.is_array()) return std::optional<Resumed>{};
  const auto listing = bases::list(infobases);
  const auto* list = std::get_if<std::vector<EventlogInfobase>>(&listing);
  if (list == nullptr) return std::optional<Resumed>{};
  const auto it = std::ranges::find(*list, wanted, &EventlogInfobase::id);
  if (it == list->end()) return std::optional<Resumed>{};
  Resumed resumed;
  const std::string retry_key = history_key(it->label, "catch_up_retry_at");
  const std::string done_key = history_key(it->label, "backfill_done");
  auto retry = store.meta_get(retry_key);
  if (!retry) return std::unexpected(std::move(retry.error()));
  if (*retry) {
    // The stall count is left alone, so one more counted timeout on the same bookmark defers
    // catch-up again, for longer.
    if (auto d = store.meta_delete(retry_key); !d) return std::unexpected(std::move(d.error()));
    resumed.catch_up = true;
  }
  auto done = store.meta_get(done_key);
  if (!done) return std::unexpected(std::move(done.error()));
  // A backfill that ended naturally ends again after one more portion.
  if (*done) {
    // backfill_cursor is kept, so backfill goes on from where it stopped.
    if (auto d = store.meta_delete(done_key); !d) return std::unexpected(std::move(d.error()));
    resumed.backfill = true;
  }
  log::info(kTarget, "eventlog history: resumed from the window",
            {{"infobase", it->name}, {"catch_up", resumed.catch_up}, {"backfill", resumed.backfill}});
  return std::optional<Resumed>{resumed};
}

}  // namespace qel_exec_history::eventlog_history
