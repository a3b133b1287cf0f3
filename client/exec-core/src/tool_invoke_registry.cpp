/*
 * Holds the tool servers in use by key, the secret aliases each was registered with, a generation
 * count per server id, and the gates of starts in progress. A starter reads current_generation,
 * builds its adapter and offers it to register_if_current, which refuses it if a removal has
 * raised the count meanwhile. Where several maps are locked, the order is generations, adapters,
 * secret aliases; another order could deadlock. The map of starts has its own lock, taken alone.
 */
#include "qel_exec_core/tool_invoke_registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::tool_invoke {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

StartGate::StartGate() : channel_(boost::asio::system_executor{}, 0) {}

StartGate::~StartGate() = default;

// The tuple form turns the closed-channel error into a returned value, so waiting ends normally
// instead of throwing. Waiting on a gate that is already closed returns at once.
boost::asio::awaitable<void> StartGate::wait() {
  // Nothing is ever sent: the channel's closing is the signal.
  co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void StartGate::finish() { channel_.close(); }

ToolRegistry::AdapterHandle ToolRegistry::lookup_server(std::string_view key) const {
  std::shared_lock lock(adapters_.mutex);
  const auto it = adapters_.map.find(std::string(key));
  return it == adapters_.map.end() ? nullptr : it->second;
}

// The handle goes to the caller, so the adapter is not destroyed under these locks. Generations
// stay as they are: a start in progress for this key can still register.
ToolRegistry::AdapterHandle ToolRegistry::remove_server(std::string_view key) {
  const std::string k(key);
  std::unique_lock adapters(adapters_.mutex);
  std::unique_lock aliases(secret_aliases_.mutex);
  AdapterHandle removed;
  if (const auto it = adapters_.map.find(k); it != adapters_.map.end()) {
    removed = std::move(it->second);
    adapters_.map.erase(it);
  }
  secret_aliases_.map.erase(k);
  return removed;
}

std::vector<std::string> ToolRegistry::remove_keys_of(std::string_view mcp_id, const KeyMatch& match) {
  std::vector<std::string> keys;
  std::vector<AdapterHandle> removed;  // released after the locks: a released server may end its process
  std::unique_lock generations(generations_.mutex);
  std::unique_lock adapters(adapters_.mutex);
  std::unique_lock aliases(secret_aliases_.mutex);
  // Raised even when no key matches, because a server still being started has no entry to find. An
  // absent id counts as 0, so its first removal makes it 1.
  ++generations_.map[std::string(mcp_id)];
  for (auto it = adapters_.map.begin(); it != adapters_.map.end();) {
    if (match(it->first)) {
      keys.push_back(it->first);
      removed.push_back(std::move(it->second));
      it = adapters_.map.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(secret_aliases_.map, [&](const auto& entry) { return match(entry.first); });
  return keys;
}

std::size_t ToolRegistry::remove_server_all_scopes(std::string_view mcp_id) {
  // The "@" keeps ids that share a beginning apart: "db@" matches "db@prod" but not "db2@prod".
  const std::string prefix = std::string(mcp_id) + "@";
  return remove_keys_of(mcp_id, [&](const std::string& key) { return key == mcp_id || key.starts_with(prefix); }).size();
}

std::vector<std::string> ToolRegistry::remove_server_scope(std::string_view mcp_id, std::string_view scope) {
  return remove_keys_of(mcp_id, [&](const std::string& key) {
    // A key without "@" has no scope and never matches. The key's scope is trimmed and compared
    // without ASCII case, so "pg@ Prod " matches scope "prod"; the argument itself is not trimmed.
    const auto at = key.find('@');
    if (at == std::string::npos || std::string_view(key).substr(0, at) != mcp_id) return false;
    const std::string_view trimmed = qel_base::unicode::trim(std::string_view(key).substr(at + 1));
    return std::ranges::equal(trimmed, scope, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  });
}

std::vector<std::string> ToolRegistry::evict_by_secret_alias(std::string_view alias) {
  std::vector<std::string> ids;
  std::vector<AdapterHandle> removed;  // released after the locks
  std::unique_lock generations(generations_.mutex);
  std::unique_lock adapters(adapters_.mutex);
  std::unique_lock aliases(secret_aliases_.mutex);
  // A DBMS server being started may be reading the changed secret right now.
  ++generations_.map["1c-db-mssql"];
  ++generations_.map["1c-db-pg"];
  for (auto it = secret_aliases_.map.begin(); it != secret_aliases_.map.end();) {
    if (std::ranges::find(it->second, alias) == it->second.end()) {
      ++it;
      continue;
    }
    // An alias entry whose adapter is already gone is erased too, but adds no id to the result.
    if (const auto server = adapters_.map.find(it->first); server != adapters_.map.end()) {
      removed.push_back(std::move(server->second));
      adapters_.map.erase(server);
      // Two scopes of one server yield its bare id once.
      std::string id = it->first.substr(0, it->first.find('@'));
      if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
    }
    it = secret_aliases_.map.erase(it);
  }
  return ids;
}

void ToolRegistry::register_in_process(std::string_view mcp_id, AdapterHandle adapter) {
  qel_observability::info("qel::mcp", "registered in-process MCP (no subprocess)", {{"mcp_id", mcp_id}});
  // Declared before the locks, so it is destroyed after them, and the old adapter with it.
  AdapterHandle replaced;
  std::unique_lock adapters(adapters_.mutex);
  std::unique_lock aliases(secret_aliases_.mutex);
  auto& slot = adapters_.map[std::string(mcp_id)];
  replaced = std::exchange(slot, std::move(adapter));
  // Without this, a change of the predecessor's secret would evict the new adapter.
  secret_aliases_.map.erase(std::string(mcp_id));
}

std::uint64_t ToolRegistry::current_generation(std::string_view mcp_id) const {
  std::shared_lock lock(generations_.mutex);
  const auto it = generations_.map.find(std::string(mcp_id));
  return it == generations_.map.end() ? 0 : it->second;
}

bool ToolRegistry::register_if_current(std::string_view key, std::string_view mcp_id, std::uint64_t generation,
                                       SecretAliases secret_aliases, AdapterHandle adapter) {
  const std::string k(key);
  AdapterHandle replaced;
  // Held until return, so no removal can slip in between the check and the insertion. A start that
  // read 3 is refused once a removal has made it 4.
  std::shared_lock generations(generations_.mutex);
  const auto it = generations_.map.find(std::string(mcp_id));
  if ((it == generations_.map.end() ? 0 : it->second) != generation) return false;
  std::unique_lock adapters(adapters_.mutex);
  std::unique_lock aliases(secret_aliases_.mutex);
  replaced = std::exchange(adapters_.map[k], std::move(adapter));
  if (secret_aliases.empty()) {
    secret_aliases_.map.erase(k);
  } else {
    secret_aliases_.map.insert_or_assign(k, std::move(secret_aliases));
  }
  return true;
}

ToolRegistry::SecretAliases ToolRegistry::secret_aliases(std::string_view key) const {
  std::shared_lock lock(secret_aliases_.mutex);
  const auto it = secret_aliases_.map.find(std::string(key));
  if (it == secret_aliases_.map.end()) return {};
  return it->second;
}

std::shared_ptr<StartGate> ToolRegistry::join_start(std::string_view key,
                                                    const std::function<std::shared_ptr<StartGate>()>& make,
                                                    bool& starter) {
  // The factory runs under this lock and must not call back into join_start or end_start. If it
  // throws, the slot stays null and the next caller becomes the starter.
  std::unique_lock lock(starts_.mutex);
  auto& slot = starts_.map[std::string(key)];
  starter = slot == nullptr;
  if (starter) slot = make();
  return slot;
}

void ToolRegistry::end_start(std::string_view key, const StartGate& gate) {
  std::unique_lock lock(starts_.mutex);
  const auto it = starts_.map.find(std::string(key));
  // Compared by identity, so a late end of an earlier start cannot erase the gate of a newer one.
  if (it != starts_.map.end() && it->second.get() == &gate) starts_.map.erase(it);
}

}  // namespace qel_exec_core::tool_invoke
