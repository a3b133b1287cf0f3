// The claim of an undo in a column of its own, so that a change stays open
// while it is being undone.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// Claims were kept in reverted_at before, and the undoers that held them
// are gone: the newest claimed row of a pair with no open row opens again.
extern const std::string_view kScript19 = R"sql(
ALTER TABLE setup_changes ADD COLUMN claimed_by TEXT;
UPDATE setup_changes SET reverted_at = NULL WHERE reverted_at LIKE 'claimed %'
  AND id = (SELECT MAX(c.id) FROM setup_changes c WHERE c.step_id = setup_changes.step_id
            AND c.target = setup_changes.target AND c.reverted_at LIKE 'claimed %')
  AND NOT EXISTS (SELECT 1 FROM setup_changes o WHERE o.step_id = setup_changes.step_id
                  AND o.target = setup_changes.target AND o.reverted_at IS NULL);
)sql";

}  // namespace qel_exec_core::db::migrations
