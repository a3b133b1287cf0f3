// The registry of running local servers shared by the copies of a launcher:
// one adapter per registry key, a generation per server id that removal
// raises, the secret aliases each process was started with, and the one
// start in progress per key.
//
// Each table has its own lock, held only for the table operation and never
// while a server is awaited; where several are taken, the order is
// generations, adapters, secret aliases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_exec_core/tool_invoke.hpp"

namespace qel_exec_core::tool_invoke {

// One server start in progress. The starter finishes it; every caller that
// came for the same key meanwhile waits for that and then reads what the
// starter left (the launcher keeps its outcome in a subclass).
class StartGate {
 public:
  StartGate();
  virtual ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Completes once the start has finished (at once when it has).
  boost::asio::awaitable<void> wait();
  void finish();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

class ToolRegistry {
 public:
  using AdapterHandle = std::shared_ptr<McpAdapter>;
  // Secret store entries, "<service>::<account>".
  using SecretAliases = std::vector<std::string>;

  // A new holder of the adapter under exactly this key.
  AdapterHandle lookup_server(std::string_view key) const;
  // Removes the key's adapter and secret aliases; the generation stays.
  AdapterHandle remove_server(std::string_view key);
  // Removes the server id's entries under every scope and raises its
  // generation, so that a start in progress is not registered.
  std::size_t remove_server_all_scopes(std::string_view mcp_id);
  // Removes the server id's entries scoped to `scope` (its key's part after
  // the '@', trimmed, equal but for ASCII case) and raises its generation;
  // the bare id stays. Returns the removed keys.
  std::vector<std::string> remove_server_scope(std::string_view mcp_id, std::string_view scope);
  // Raises the generations of the DBMS servers and removes every server
  // started with this alias (compared byte for byte). Returns the ids of
  // the removed servers, each once.
  std::vector<std::string> evict_by_secret_alias(std::string_view alias);
  // Under the bare id, replacing what was there; no generation involved.
  void register_in_process(std::string_view mcp_id, AdapterHandle adapter);

  std::uint64_t current_generation(std::string_view mcp_id) const;
  // Registers the adapter and its secret aliases only while the id's
  // generation is still the one read before the start.
  bool register_if_current(std::string_view key, std::string_view mcp_id, std::uint64_t generation,
                           SecretAliases secret_aliases, AdapterHandle adapter);

  SecretAliases secret_aliases(std::string_view key) const;

  // The start in progress under the key, or a new one made by `make` when
  // there is none; `starter` tells which.
  std::shared_ptr<StartGate> join_start(std::string_view key, const std::function<std::shared_ptr<StartGate>()>& make,
                                        bool& starter);
  // Forgets the key's start when it is this one.
  void end_start(std::string_view key, const StartGate& gate);

 private:
  using KeyMatch = std::function<bool(const std::string&)>;
  // Raises the id's generation and removes the matching keys' adapters and
  // aliases; returns the keys whose adapter was removed.
  std::vector<std::string> remove_keys_of(std::string_view mcp_id, const KeyMatch& match);

  template <class Map>
  struct Locked {
    mutable std::shared_mutex mutex;
    Map map;
  };
  using Adapters = std::unordered_map<std::string, AdapterHandle>;

  Locked<std::unordered_map<std::string, std::uint64_t>> generations_;
  Locked<Adapters> adapters_;
  Locked<std::unordered_map<std::string, SecretAliases>> secret_aliases_;
  Locked<std::unordered_map<std::string, std::shared_ptr<StartGate>>> starts_;
};

}  // namespace qel_exec_core::tool_invoke
