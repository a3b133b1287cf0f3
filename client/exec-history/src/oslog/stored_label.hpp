// The labels of the moments stored before moments kept theirs, given once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::oslog::stored_label {

// The label a stored moment's first line folds under, masked as the history
// masks it (an event's code where it has one); none for an explained moment
// (its explanation is its group), a summary, and a moment whose first line
// may be cut (its title stays its key).
std::optional<std::string> label_of(const qel_metrics_store::Moment& moment);

// The moments the store marks as stored before get their labels, once; the
// number labelled.
qel_metrics_store::StoreResult<std::size_t> fill(qel_metrics_store::MetricsStore& store);

}  // namespace qel_exec_history::oslog::stored_label
