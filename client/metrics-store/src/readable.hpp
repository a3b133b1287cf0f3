// The read-only look at the store's file before anything writes to it.
#pragma once

#include <string>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store::readable {

// Succeeds for a store of a version this build knows, a missing file and a
// blank one; otherwise the reason the file cannot be read as the store.
// Makes no file beside the store and changes none.
StoreResult<void> check_readable(const std::string& name);

// A failure that shows the file damaged becomes the damaged file's error,
// SQLite's text its detail; any other is returned as it is.
MetricsStoreError damage_named(MetricsStoreError error);

}  // namespace qel_metrics_store::readable
