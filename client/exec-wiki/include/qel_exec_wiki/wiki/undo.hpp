// Undoing one logged change within its 30-day window, in one transaction:
// a create deletes the page, an update writes the page's earlier values back
// and rebuilds its automatic links; the change row is then removed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_observability/log.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::undo {

// The restored page id after an update, none after a create. `now` is the
// caller's time text, which it also hands to the expiry afterwards.
std::expected<std::optional<std::string>, UndoError> undo_change(sqlite3* db, std::int64_t change_id,
                                                                 std::string_view now);

// The log field of an undo's result: Some("id") after an update, None after
// a create, never an empty id.
qel_observability::Field restored_page_field(const std::optional<std::string>& restored);

// A snapshot read as the update that writes its values back; keys of other
// fields are skipped and null counts as absent.
std::expected<PageUpdate, UndoError> page_update_from_snapshot(const Json& snapshot);

// Re-creates a page that vanished from its snapshot.
std::expected<void, UndoError> restore_page_from_payload(sqlite3* db, std::string_view page_id, const Json& snapshot,
                                                         std::string_view now);

}  // namespace qel_exec_wiki::wiki::undo
