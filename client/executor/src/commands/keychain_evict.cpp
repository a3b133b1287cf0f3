// The secret change reaction: a running local server reads its secrets once
// at start, so the servers of the changed purpose and every server started
// with the changed entry are dropped.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "commands/keychain.hpp"
#include "commands/secret_servers.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::keychain {
namespace {

void add_once(std::vector<std::string>& list, std::string_view id) {
  if (std::ranges::find(list, id) == list.end()) list.emplace_back(id);
}

}  // namespace

boost::asio::awaitable<void> evict_after_secret_change(std::string trace_id, std::string purpose, std::string alias_key,
                                                       Registry registry) {
  if (!registry) co_return;
  std::vector<std::string> evicted;
  const auto row = std::ranges::find(kSecretServers, purpose, &SecretServers::purpose);
  if (row != kSecretServers.end()) {
    for (const std::string_view id : row->servers) {
      if (!id.empty() && registry->remove_server_all_scopes(id) > 0) add_once(evicted, id);
    }
  }
  for (const auto& id : registry->evict_by_secret_alias(alias_key)) add_once(evicted, id);
  if (evicted.empty()) co_return;
  qel_observability::info(kIpcTarget, "secret changed; local MCPs evicted so the next tool call relaunches them",
                          {{"trace_id", trace_id}, {"purpose", purpose}, {"evicted", fmt::format("{}", fmt::join(evicted, ","))}});
}

}  // namespace qel_executor::commands::keychain
