// What a round hands to the next of PostgreSQL's messages whose lines may
// still come, kept beside the channel's bookmark, and the amendments of
// the stored moments whose lines came.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "oslog/fold.hpp"
#include "oslog/postgres.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::oslog::handover {

// The meta key of the channel's handover.
std::string key_of(const std::string& channel);

// The messages the round before handed on; none for a text of no handover.
std::vector<postgres::Handed> read(const std::optional<std::string>& text);

// The round's handover: the messages it was handed that may still go on,
// and those of its own a moment of the step holds.
std::string text_of(const std::vector<postgres::Handed>& handed, const fold::MomentFold& fold);

// The stored moments with the lines the round read of them; a moment no
// longer stored is left.
qel_metrics_store::StoreResult<std::vector<qel_metrics_store::MomentAmendment>> amendments(
    qel_metrics_store::MetricsStore& store, const std::vector<postgres::Continued>& continued);

}  // namespace qel_exec_history::oslog::handover
