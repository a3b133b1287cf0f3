// The secret change reaction over running fake servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

// Compared with whole messages in evicted_lists, so it must stay identical to the text the
// reaction logs.
constexpr std::string_view kEvicted = "secret changed; local MCPs evicted so the next tool call relaunches them";

class SecretEviction : public SecretCommands {
 protected:
  // The default alias belongs to no server started in these tests, so a call without one exercises
  // the purpose alone.
  void react(const std::string& purpose, commands::keychain::Registry registry, std::string alias = "nobody::uses") {
    // The values go in as coroutine parameters because these are kept in the coroutine's frame.
    // Captures would live in the temporary lambda object, which may be gone when the coroutine
    // resumes.
    h->run([](std::string p, std::string a, commands::keychain::Registry r) -> boost::asio::awaitable<bool> {
      co_await commands::keychain::evict_after_secret_change("trace-1", std::move(p), std::move(a), std::move(r));
      co_return true;
    }(purpose, std::move(alias), std::move(registry)));
  }
  // Gives one text per logged eviction, with the server ids joined by commas, so an empty result
  // means that nothing was logged.
  std::vector<std::string> evicted_lists() const {
    std::vector<std::string> out;
    for (const auto& event : h->logs->events()) {
      if (event.message == kEvicted) out.push_back(event.field_text("evicted").value_or(""));
    }
    return out;
  }
  commands::keychain::Registry registry() const { return h->context.launcher.registry; }
};

// Two rules add up: the purpose selects servers by kind, and the alias selects those started with
// it. In the second case `cluster-password` takes 1c-rac and the alias adds 1d-er; in the last one
// the upper-case alias matches nothing, so 1d-er stays.
TEST_F(SecretEviction, PurposesTakeTheirServersAndTheAliasEveryServerStartedWithIt) {
  struct Case {
    std::string purpose;
    std::string alias;
    std::string evicted;  // empty: nothing logged
    std::vector<std::string> survivors;
  };
  const std::string cluster = "com.qel.t1.cluster-password::admin";
  const std::vector<Case> cases = {
      {"db-password", "com.qel.t1.db-password::ro", "1c-db-pg,1c-db-mssql", {"1c-rac", "1d-er"}},
      {"cluster-password", cluster, "1c-rac,1d-er", {"1c-db-mssql", "1c-db-pg@ IB1 "}},
      {"base-ib1-db", "com.qel.t1.base-ib1-db::sa", "1c-db-pg", {"1c-rac", "1d-er", "1c-db-mssql"}},
      {"api-key", "com.qel.default.api-key::primary", "", {"1c-rac", "1d-er", "1c-db-mssql", "1c-db-pg@ IB1 "}},
      {"cluster-password", "COM.QEL.T1.CLUSTER-PASSWORD::ADMIN", "1c-rac", {"1d-er", "1c-db-mssql", "1c-db-pg@ IB1 "}},
  };
  const std::vector<std::string> keys = {"1c-rac", "1d-er", "1c-db-mssql", "1c-db-pg@ IB1 "};
  for (const auto& c : cases) {
    h->logs->clear();
    run_server("1c-rac", "1c-rac");
    run_server("1d-er", "1d-er", {"com.qel.t1.winrm-password::adm", cluster});
    run_server("1c-db-mssql", "1c-db-mssql", {"com.qel.t1.db-password::ro"});
    // The cache key differs from the server id here. The log names 1c-db-pg, while the survivor
    // check looks up the full key.
    run_server("1c-db-pg", "1c-db-pg@ IB1 ", {"com.qel.t1.base-ib1-db::sa"});
    react(c.purpose, registry(), c.alias);
    EXPECT_EQ(evicted_lists(), c.evicted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.evicted}) << c.purpose;
    for (const auto& key : keys) {
      const bool survives = std::ranges::find(c.survivors, key) != c.survivors.end();
      EXPECT_EQ(running(key), survives) << c.purpose << " " << key;
    }
    // Survivors are removed so that the next case starts from the same four servers.
    for (const auto& key : keys) registry()->remove_server(key);
  }
}

// The generation moves from 0 to 1 for both database servers although none is running and the
// purpose evicts nothing; 1c-rac stays at 0. No eviction is logged, so the counters are the only
// trace.
TEST_F(SecretEviction, RaisesBothDbmsGenerationsEvenWithNothingRunning) {
  react("api-key", registry());
  EXPECT_EQ(registry()->current_generation("1c-db-mssql"), 1u);
  EXPECT_EQ(registry()->current_generation("1c-db-pg"), 1u);
  EXPECT_EQ(registry()->current_generation("1c-rac"), 0u);
  EXPECT_TRUE(evicted_lists().empty());
}

// A null registry is a valid argument: the reaction finishes without logging an eviction.
TEST_F(SecretEviction, WithoutRegistryNothingHappens) {
  react("db-password", nullptr);
  EXPECT_TRUE(evicted_lists().empty());
}

}  // namespace
}  // namespace qel_executor::testing
