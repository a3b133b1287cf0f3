// The collector's side of the single-writer arrangement: the lock that lets
// one desktop process run the background jobs, the writer stamp, the
// service's DBMS snapshot mark and the user-started measurement window.
// Whether a client must stay silent is the metrics store's decision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::collector::single_writer {

namespace ms = qel_metrics_store;

// The lock lasts as long as the connection; dropping it ends the exclusive
// transaction.
struct Held {
  ms::Connection connection;
};
struct Taken {};
struct Failed {
  ms::MetricsStoreError error;
};
using ClientLock = std::variant<Held, Taken, Failed>;

// "client-writer.lock" in the data directory, asked without waiting.
ClientLock acquire_client_lock(const std::filesystem::path& data_dir);

// The writer stamp: schema version and role, the writer version and, for the
// service, its heartbeat and version. The first failing write ends it.
ms::StoreResult<void> take_role(ms::MetricsStore& store, std::int64_t now, std::string_view version);

// The service's note that it takes the DBMS snapshots.
ms::StoreResult<void> mark_service_db_snapshot(ms::MetricsStore& store, std::int64_t now);

// Whether a measurement started from the window still runs at `now`.
bool measure_until(ms::MetricsStore& store, std::int64_t now);

}  // namespace qel_exec_history::collector::single_writer
