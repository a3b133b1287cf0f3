// Resolving a pending proposal: applying its write or rejecting it. Each
// runs in one transaction, so the page, its links, the proposal's status and
// the change row land together or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_wiki/wiki/page_write.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::apply {

struct ApplyOutcome {
  std::string page_id;
  std::int64_t change_id = 0;
};

// `actor` goes into the change log: "wiki.apply_proposal" for the tool,
// "qel/wiki.apply_proposal" for the window.
page_write::WriteResult<ApplyOutcome> apply_pending_proposal(sqlite3* db, std::string_view proposal_id,
                                                             std::string_view actor, bool confirm_large_deletion,
                                                             const qel_platform::Clock& clock,
                                                             qel_platform::Random& random);

// True when the proposal had been rejected already and nothing was written.
page_write::WriteResult<bool> reject_pending_proposal(sqlite3* db, std::string_view proposal_id,
                                                      const std::optional<std::string>& reason,
                                                      const qel_platform::Clock& clock);

}  // namespace qel_exec_wiki::wiki::apply
