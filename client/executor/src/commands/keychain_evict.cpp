// The secret change reaction: a running local server reads its secrets once
// at start, so every server that may hold the changed one is dropped.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "commands/keychain.hpp"
#include "commands/secret_servers.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::keychain {
namespace {

// The only servers the registry records a password alias for.
constexpr std::array<std::string_view, 2> kDbServers = {"1c-db-mssql", "1c-db-pg"};

void add_once(std::vector<std::string>& list, std::string_view id) {
  if (std::ranges::find(list, id) == list.end()) list.emplace_back(id);
}

}  // namespace

boost::asio::awaitable<void> evict_after_secret_change(std::string trace_id, std::string purpose, Registry registry) {
  if (!registry) co_return;
  std::vector<std::string> evicted;
  const auto row = std::ranges::find(kSecretServers, purpose, &SecretServers::purpose);
  if (row != kSecretServers.end()) {
    for (const std::string_view id : row->servers) {
      if (!id.empty() && registry->remove_server_all_scopes(id) > 0) add_once(evicted, id);
    }
  }
  // The registry cannot be asked which of its keys were started with this
  // alias, so every DBMS server goes, scoped or not; that also raises both
  // generations, so a start under way with the old secret is not kept.
  for (const std::string_view id : kDbServers) {
    if (registry->remove_server_all_scopes(id) > 0) add_once(evicted, id);
  }
  if (evicted.empty()) co_return;
  qel_observability::info(kIpcTarget, "secret changed; local MCPs evicted so the next tool call relaunches them",
                          {{"trace_id", trace_id}, {"purpose", purpose}, {"evicted", fmt::format("{}", fmt::join(evicted, ","))}});
}

}  // namespace qel_executor::commands::keychain
