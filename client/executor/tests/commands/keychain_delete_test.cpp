// qel/keychain.delete: only an infobase's own record that the profile no
// longer names goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::HasSubstr;
// Plants this one secret under four records of two tenants, sends qel/keychain.delete and checks
// which records remain, what the caller is told and what the log says. The outcome depends on the
// profile that SetUp stores for tenant t1, since a record named there must stay. Tests that end
// with leaked() also check that the secret did not get out on the way.
constexpr std::string_view kKeychainDeleteSecret = "own-db-Pl4nted";

Value triple(std::string tenant, std::string purpose, std::string account) {
  return {{"tenant_id", std::move(tenant)}, {"purpose", std::move(purpose)}, {"account", std::move(account)}};
}

class KeychainDelete : public SecretCommands {
 protected:
  // The base setup has to run first, because the lines after it already use h and store.
  void SetUp() override {
    SecretCommands::SetUp();
    // ib1 names no password alias, so its own record is free to go, while ib2 names its record and
    // db-password is shared. The id " IB1 " is padded and in capitals, yet the tests address it as
    // base-ib1-db, so ids are compared trimmed and in lower case.
    h->put_profile({{"db_password_alias", "com.qel.t1.db-password::ro"},
                    {"infobases", Value::array({Value{{"id", " IB1 "}}, Value{{"id", "ib2"}, {"db_password_alias", "com.qel.t1.base-ib2-db::sa"}}})}},
                   "t1");
    for (const auto& [service, account] : std::vector<std::pair<std::string, std::string>>{
             {"com.qel.t1.base-ib1-db", "sa"}, {"com.qel.t1.base-ib2-db", "sa"}, {"com.qel.t1.db-password", "ro"}, {"com.qel.t2.base-ib1-db", "sa"}}) {
      // A fatal failure in SetUp keeps the test body from running, so no test starts with a record
      // absent.
      ASSERT_TRUE(store->set(service, account, kKeychainDeleteSecret).has_value());
    }
  }
};

TEST_F(KeychainDelete, RemovesAnUnusedOwnRecordAndEvicts) {
  // The server is run with the very alias about to be deleted, so the delete must also stop it:
  // running() is false afterwards.
  run_server("1c-db-pg", "1c-db-pg@ib1", {"com.qel.t1.base-ib1-db::sa"});
  const Envelope reply = reply_of(send("qel/keychain.delete", triple("t1", "base-ib1-db", "sa")));
  EXPECT_EQ(reply.type, "qel/keychain.delete.result");
  EXPECT_EQ(reply.payload, (Value{{"deleted", true}}));
  EXPECT_FALSE(stored("com.qel.t1.base-ib1-db", "sa"));
  EXPECT_FALSE(running("1c-db-pg@ib1"));
  ASSERT_TRUE(h->logs->find(qel_observability::Level::Info, "qel::ipc", "keychain.delete"));
  // Gone already: still deleted.
  EXPECT_EQ(reply_of(send("qel/keychain.delete", triple("t1", "base-ib1-db", "sa"))).payload, (Value{{"deleted", true}}));
  EXPECT_FALSE(leaked(kKeychainDeleteSecret));
}

TEST_F(KeychainDelete, Refusals) {
  // The reason goes to the log and the detail to the caller, so each case states both.
  struct Case {
    std::string name;
    Value payload;
    std::string reason;
    std::string detail;
  };
  const std::string not_own = "удалять можно только свою запись базы, не общий пароль и не чужое назначение";
  const std::string used = "запись нужна профилю: на неё ссылается база или общий пароль — она не удалена";
  // Each case breaks one condition: ib9 is not in the profile, "base--db" leaves the id empty, and
  // "-xx" is no known ending. The profile does name db-password::ro, yet the reason is
  // not_own_base_record, so that rule is applied before the one about use.
  const std::vector<Case> cases = {
      {"shared_purpose", triple("t1", "db-password", "ro"), "not_own_base_record", not_own},
      {"other_tenant", triple("t2", "base-ib1-db", "sa"), "not_own_base_record", not_own},
      {"unknown_infobase", triple("t1", "base-ib9-db", "sa"), "not_own_base_record", not_own},
      {"empty_infobase_id", triple("t1", "base--db", "sa"), "not_own_base_record", not_own},
      {"other_suffix", triple("t1", "base-ib1-xx", "sa"), "not_own_base_record", not_own},
      {"named_by_an_infobase", triple("t1", "base-ib2-db", "sa"), "used_by_profile", used},
  };
  for (const auto& c : cases) {
    const auto error = error_of(send("qel/keychain.delete", c.payload));
    EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload) << c.name;
    EXPECT_EQ(error.detail(), c.detail) << c.name;
  }
  // These are the refused records that SetUp really stored; the other cases name records that
  // never existed.
  for (const auto& [service, account] : std::vector<std::pair<std::string, std::string>>{
           {"com.qel.t1.base-ib2-db", "sa"}, {"com.qel.t1.db-password", "ro"}, {"com.qel.t2.base-ib1-db", "sa"}}) {
    EXPECT_TRUE(stored(service, account)) << service;
  }
  // Collected in log order and compared as a whole list, so each refusal must log exactly one
  // event, in the order of the cases. An event without a reason would appear as an empty string
  // and break the match.
  std::vector<std::string> reasons;
  for (const auto& event : h->logs->events()) {
    if (event.message == "keychain.delete refused; record kept") reasons.push_back(event.field_text("reason").value_or(""));
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.reason);
  EXPECT_EQ(reasons, expected);
  EXPECT_FALSE(leaked(kKeychainDeleteSecret));
}

TEST_F(KeychainDelete, NoProfileRefusesEveryDelete) {
  // The first test deletes this same record successfully, so here the absent profile alone causes
  // the refusal.
  h->exec("DELETE FROM profile");
  EXPECT_EQ(error_of(send("qel/keychain.delete", triple("t1", "base-ib1-db", "sa"))).detail(),
            "профиль среды не настроен — сверить запись не с чем, она не удалена");
  EXPECT_TRUE(stored("com.qel.t1.base-ib1-db", "sa"));
}

TEST_F(KeychainDelete, RefusesUnknownMembersAndBrokenNames) {
  // The triple is otherwise valid and deletable, so only the member "force" can be the cause of
  // the refusal.
  Value extra = triple("t1", "base-ib1-db", "sa");
  extra["force"] = true;
  EXPECT_THAT(error_of(send("qel/keychain.delete", extra)).detail(), HasSubstr("payload: unknown field `force`"));
  // A single space counts as empty, because names are trimmed before the check.
  EXPECT_THAT(error_of(send("qel/keychain.delete", triple("t1", "base-ib1-db", " "))).detail(), HasSubstr("не должны быть пустыми"));
  EXPECT_TRUE(stored("com.qel.t1.base-ib1-db", "sa"));
}

}  // namespace
}  // namespace qel_executor::testing
