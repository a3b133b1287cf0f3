// Pages stored under an id holding a secret, from before ids left secrets
// out, get a new id once, when the knowledge base's store opens; their
// links, history, proposals, versions and upload queue follow it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_wiki::wiki::page_id_renames {

// Every such page renamed in one transaction; how many is logged, never an id.
boost::asio::awaitable<void> rename_pages_holding_secrets(qel_exec_core::db::SharedDbHandle& database,
                                                          qel_platform::Random& random);

}  // namespace qel_exec_wiki::wiki::page_id_renames
