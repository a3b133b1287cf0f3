// The access key of the assistant service in the secret store: whether it
// is there (qel/api_key.get) and its write (qel/api_key.set).
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::api_key {

// qel/api_key.get and qel/api_key.set.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

// Logs the store's failure and turns it into "handler failed" for the type.
IpcError keyring_error(const std::string& type, const qel_keyring::KeyringError& error);

}  // namespace qel_executor::commands::api_key
