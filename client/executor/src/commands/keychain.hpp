// The window's secret-store commands: store, presence and deletion of one
// entry, the test whether the profile still names an entry, and the
// eviction of running local servers that may hold a changed secret.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/handler.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_executor/commands/mod.hpp"
#include "qel_keyring/error.hpp"
#include "qel_keyring/secret_store.hpp"

struct sqlite3;

namespace qel_executor::commands {

// Message types and their handlers, in the order they are registered.
using HandlerEntries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;

}  // namespace qel_executor::commands

namespace qel_executor::commands::keychain {

using Registry = std::shared_ptr<qel_exec_core::tool_invoke::ToolRegistry>;

// qel/keychain.store, qel/keychain.has and qel/keychain.delete.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

// The three names of an entry as the window sends them, trimmed.
struct NameTriple {
  std::string tenant_id;
  std::string purpose;
  std::string account;
};

struct StoreRequest {
  std::string tenant_id;
  std::string purpose;
  std::string account;
  std::string secret;  // never trimmed, never logged
};

std::expected<NameTriple, IpcError> parse_name_triple(const std::string& type, const Value& payload);
std::expected<StoreRequest, IpcError> parse_store_request(const std::string& type, const Value& payload);
std::expected<void, IpcError> check_names(const std::string& type, std::string_view tenant, std::string_view purpose,
                                          std::string_view account);
// Logs the store's failure and turns it into "handler failed".
IpcError keyring_error(const std::string& type, const qel_keyring::KeyringError& error);

// Whether an alias of the profile (any "*_alias" text of `extra` or of an
// infobase entry, or the access-key column) names the entry.
bool profile_refers_to_entry(const qel_exec_core::db::profile::ProfileRow& row, const qel_keyring::SecretStore& store,
                             std::string_view service, std::string_view account);
// True only when the profile row reads, exists and names the entry nowhere;
// the caller holds the connection's lock.
bool entry_unreferenced(sqlite3* connection, const qel_keyring::SecretStore& store, std::string_view service,
                        std::string_view account);

// Drops every running server that may have read the changed secret so that
// the next call starts one with the current value: the purpose's servers
// and every server started with the entry `alias_key` ("<service>::<account>").
// Never fails.
boost::asio::awaitable<void> evict_after_secret_change(std::string trace_id, std::string purpose, std::string alias_key,
                                                       Registry registry);

}  // namespace qel_executor::commands::keychain
