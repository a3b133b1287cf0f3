// The version of the shared knowledge base last announced to the client
// against the one the user acknowledged, for the "updated" badge.
#pragma once

#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::kb_version {

// Takes the announced version as acknowledged now.
DbResult<void> acknowledge(sqlite3* connection, const qel_platform::Clock& clock);
// True when a version above 0 and above the acknowledged one was announced;
// a missing cache row is an error.
DbResult<bool> has_pending_update(sqlite3* connection);

}  // namespace qel_exec_core::db::kb_version
