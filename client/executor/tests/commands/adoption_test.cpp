// The start-up adoption of an infobase administrator «как у кластера».
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "commands/tenant.hpp"
#include "qel_exec_core/db/profile.hpp"

namespace qel_executor::testing {
namespace {

using qel_observability::testing::CapturedEvent;
// Checks the adoption as it happens when the handler table is registered, with secrets kept in a
// map of the harness in place of a store on disk. A test plants secrets and a profile, calls
// register_table, then reads the profile row back by SQL and looks for one of the two messages in
// the captured log. The profile must be in place before register_table, because the adoption looks
// at it during that call. The last test checks the rule for tenant ids directly, since a tenant id
// becomes part of the alias.
constexpr std::string_view kAdoptionCopied = "администратор базы «как у кластера» перенесён в явную учётку по умолчанию";
constexpr std::string_view kAdoptionFailed = "перенос «как у кластера» не удался; профиль не тронут";

class Adoption : public ::testing::Test {
 protected:
  // Reads the column itself, past any profile code, and parses the first row. Without a profile
  // the result is a null Value.
  Value extra_after() {
    const auto rows = h.column("SELECT extra_json FROM profile");
    return rows.empty() ? Value() : Value::parse(rows[0]);
  }
  // Gives a copy of the first event with this exact message, so the result does not depend on the
  // log living on unchanged.
  std::optional<CapturedEvent> event(std::string_view message) {
    for (auto& e : h.logs->events()) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }
  Harness h;
};

TEST_F(Adoption, ClusterSecretIsCopiedUnderTheTenantsInfobaseService) {
  // Entries are keyed by service and account, the two halves that the alias joins with "::".
  h.secrets->entries[{"com.qel.tenant1.cluster-password", "admin"}] = "pw";
  h.put_profile({{"cluster_admin_user", " admin "}, {"cluster_password_alias", "com.qel.tenant1.cluster-password::admin"},
                 {"infobases", Value::array()}});
  h.register_table();
  const Value extra = extra_after();
  EXPECT_EQ(extra["infobase_admin_user"], "admin");
  EXPECT_EQ(extra["infobase_password_alias"], "com.qel.tenant1.infobase-password::admin");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((h.secrets->entries[{"com.qel.tenant1.infobase-password", "admin"}]), "pw");
  ASSERT_TRUE(event(kAdoptionCopied));
  EXPECT_EQ(event(kAdoptionCopied)->field_text("adoption"), "Copied");

  // Once adopted, a later start changes nothing.
  const auto updated = h.column("SELECT updated_at FROM profile");
  // Time has to move: with the clock standing still a second write would store the same updated_at
  // and go unnoticed.
  h.clock->advance(std::chrono::hours(1));
  h.register_table();
  EXPECT_EQ(h.column("SELECT updated_at FROM profile"), updated);
}

TEST_F(Adoption, OutcomesByProfile) {
  struct Case {
    std::string name;
    Value extra;
    std::optional<std::string> adoption;  // none: no event
    // A null here stands for a missing key, because the check below reads the profile with a null
    // default.
    Value user;
    Value alias;
  };
  // Blank after trimming counts as no cluster administrator, and an infobase administrator of its
  // own is left alone; neither logs a copy. In the last two the name is adopted without a
  // password: the account "nobody" has no secret, and "x" has no "::" to split at. The last one
  // also shows that an infobase_password_alias left over from before is dropped, not kept beside
  // the new name.
  const std::vector<Case> cases = {
      {"no_cluster_admin", Value{{"cluster_admin_user", "  "}}, std::nullopt, nullptr, nullptr},
      {"own_infobase_admin", Value{{"cluster_admin_user", "admin"}, {"infobase_admin_user", "ib"}}, std::nullopt, "ib", nullptr},
      {"alias_not_stored", Value{{"cluster_admin_user", "admin"}, {"cluster_password_alias", "com.qel.tenant1.cluster-password::nobody"}},
       "UserOnly", "admin", nullptr},
      {"alias_without_separator", Value{{"cluster_admin_user", "admin"}, {"infobase_password_alias", "x"}, {"cluster_password_alias", "x"}},
       "UserOnly", "admin", nullptr},
  };
  for (const auto& c : cases) {
    // A harness per case keeps the events and the profile of one case out of the next.
    Harness fresh;
    fresh.put_profile(c.extra);
    fresh.register_table();
    const Value extra = Value::parse(fresh.column("SELECT extra_json FROM profile").at(0));
    EXPECT_EQ(extra.value("infobase_admin_user", Value()), c.user) << c.name;
    EXPECT_EQ(extra.value("infobase_password_alias", Value()), c.alias) << c.name;
    bool logged = false;
    for (const auto& e : fresh.logs->events()) {
      if (e.message == kAdoptionCopied) {
        logged = true;
        EXPECT_EQ(e.field_text("adoption"), c.adoption) << c.name;
      }
    }
    // Catches both directions: an expected event that is missing, and an event in a case that
    // should be silent.
    EXPECT_EQ(logged, c.adoption.has_value()) << c.name;
  }
}

TEST_F(Adoption, StoreFailureLeavesTheProfileAndTheTable) {
  h.put_profile({{"cluster_admin_user", "admin"}, {"cluster_password_alias", "com.qel.tenant1.cluster-password::admin"}});
  const Value before = extra_after();
  // Set after the profile is written and before registration, so the adoption is what meets the
  // failing store.
  h.secrets->failure = qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{"disk gone"}};
  h.register_table();
  EXPECT_EQ(extra_after(), before);
  ASSERT_TRUE(event(kAdoptionFailed));
  EXPECT_THAT(event(kAdoptionFailed)->field_text("error").value(), ::testing::HasSubstr("disk gone"));
  // A health answer proves that registration went on past the failed adoption and the program can
  // still be used.
  EXPECT_EQ(reply_of(h.send("qel/health", nullptr)).type, "qel/health.result");
}

TEST_F(Adoption, TenantThatCouldBreakAnAliasCopiesNothing) {
  // With "::" inside the tenant the alias has two places to split. Cut at the first one,
  // "com.qel.a::b.cluster-password::admin" would give the service "com.qel.a" and the account
  // "b.cluster-password::admin".
  h.secrets->entries[{"com.qel.a::b.cluster-password", "admin"}] = "pw";
  h.put_profile({{"cluster_admin_user", "admin"}, {"cluster_password_alias", "com.qel.a::b.cluster-password::admin"}}, "a::b");
  h.register_table();
  EXPECT_FALSE(extra_after().contains("infobase_password_alias"));
  // One entry is the planted one, so nothing was written under an infobase service.
  EXPECT_EQ(h.secrets->entries.size(), 1u);
  ASSERT_TRUE(event(kAdoptionFailed));
}

// Letters outside ASCII are accepted, as are the hyphen, the underscore and the dot. A single
// colon is refused as well as a double one, and so are the empty id, a space, both slashes and the
// byte 0xFF, which cannot occur in UTF-8.
TEST(TenantId, Rule) {
  for (const std::string good : {"acme", "acme-1_2.x", "ромашка"}) EXPECT_TRUE(commands::tenant::is_valid_tenant_id(good)) << good;
  for (const std::string bad : {"", "a::b", "a:b", "a b", "a/b", "a\\b", "\xff"}) EXPECT_FALSE(commands::tenant::is_valid_tenant_id(bad)) << bad;
}

}  // namespace
}  // namespace qel_executor::testing
