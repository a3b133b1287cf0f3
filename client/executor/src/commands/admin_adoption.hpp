// The start-up step that turns an infobase administrator «как у кластера»
// into an explicit default account with a secret entry of its own, without
// holding the client database while the secret store is busy.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::commands::admin_adoption {

enum class AdminAdoption { Nothing, Copied, UserOnly };

// Reads the profile, copies the secret with the database lock released (the
// store's own writer-lock limit bounds the wait), then writes the profile
// only when its administrator members are still as read. Logs its outcome;
// never fails the caller.
boost::asio::awaitable<void> adopt_cluster_admin(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                 qel_keyring::SecretStoreHandle secrets,
                                                 std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_executor::commands::admin_adoption
