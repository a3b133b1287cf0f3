// The typed secrets of a run in the machine secret store: the keychain
// write that gives a phase its alias, and the ledger that removes again
// every secret the run stored but did not hand out in its result.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::autodetect {

// Stores a non-empty secret under "com.qel.<label>.mcp-<mcp_id>" and
// "qel/<mcp_id>/<purpose>" and gives its alias "<service>::<account>". An
// empty secret, or a failed write (logged), gives none.
std::optional<std::string> store_secret(std::string_view label, qel_keyring::SecretStore& store,
                                        std::string_view mcp_id, std::string_view purpose, std::string_view secret);

// The secrets block of the cluster-administration probe.
nlohmann::json cluster_secrets(std::string_view cluster_password, std::string_view infobase_password);

// The secrets one run stored, and which of them its result hands out. Once
// the run has ended, the others are removed, and so is anything a phase
// still stores after that.
class SecretLedger {
 public:
  // Remembers a stored secret; when the run has ended already it is removed
  // at once and false comes back.
  bool note(qel_keyring::SecretStoreHandle store, std::string alias);
  void hand_out(const std::vector<std::string>& aliases);
  // Ends the run's bookkeeping: removes the stored secrets that were not
  // handed out. Later calls do nothing.
  void close_and_sweep();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::pair<qel_keyring::SecretStoreHandle, std::string>> stored_;
  std::set<std::string, std::less<>> handed_out_;
};

// Removes one stored secret by its alias; failures are logged.
void remove_secret(qel_keyring::SecretStore& store, std::string_view alias);

}  // namespace qel_exec_launcher::autodetect
