// qel/profile.set_default_access over the machine store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

// Every record put_secret stores has this one value, so a single leaked() search covers all
// accounts. Refusals also passes it as an alias, the case of a caller sending the password itself.
constexpr std::string_view kDefaultAccessSecret = "default-Pl4nted";

// The arguments are Value rather than string so that a test can pass nullptr; null for both user
// and alias is the request that clears the default.
Value access_request(Value role, Value user, Value alias) {
  return {{"role", std::move(role)}, {"user", std::move(user)}, {"password_alias", std::move(alias)}};
}
Value refusal(std::string code, std::string detail) { return {{"updated", false}, {"code", std::move(code)}, {"detail", std::move(detail)}}; }
// A success carries the same three members as a refusal, with code and detail null. Tests compare
// whole payloads, so an added or dropped member fails them too.
const Value kUpdated{{"updated", true}, {"code", nullptr}, {"detail", nullptr}};

class DefaultAccess : public SecretCommands {
 protected:
  // The starting state is a profile of tenant t1 with no default account. ib1 has its own record,
  // and the "ro" record is stored but not yet named by the profile, so a test can set it as the
  // default at once.
  void SetUp() override {
    SecretCommands::SetUp();
    h->put_profile({{"infobases", Value::array({Value{{"id", "ib1"}, {"db_user_alias", "own"}, {"db_password_alias", "com.qel.t1.base-ib1-db::own"}}})}}, "t1");
    put_secret("com.qel.t1.db-password", "ro");
  }
  // The ASSERT leaves only this helper when the store refuses; the calling test goes on with the
  // failure recorded.
  void put_secret(const std::string& service, const std::string& account) { ASSERT_TRUE(store->set(service, account, kDefaultAccessSecret).has_value()); }
  Value set(Value payload) { return reply_of(send("qel/profile.set_default_access", std::move(payload))).payload; }
};

TEST_F(DefaultAccess, SetsReplacesAndClearsTheDefaultAccount) {
  put_check("ib1", "db", false);
  put_check("ib2", "db", true);
  // The three checks differ in infobase, role and flag. Setting the db default must drop only
  // ib1/db: the infobase_admin row is of another role, and ib2/db was put with the flag true.
  put_check("ib1", "infobase_admin", false);
  // This server is started with the alias that is about to become the default, so the change has
  // to stop it.
  run_server("1c-db-mssql", "1c-db-mssql@ib1", {"com.qel.t1.db-password::ro"});
  // The blanks around the user are deliberate. " ro " has to be trimmed before it is matched with
  // the alias ending in "::ro", and the profile must hold "ro".
  EXPECT_EQ(set(access_request("db", " ro ", "com.qel.t1.db-password::ro")), kUpdated);
  EXPECT_EQ(extra()["db_user_alias"], "ro");
  EXPECT_EQ(extra()["db_password_alias"], "com.qel.t1.db-password::ro");
  EXPECT_EQ(access_rows(), (std::vector<std::string>{"ib1/infobase_admin", "ib2/db"}));
  EXPECT_FALSE(running("1c-db-mssql@ib1"));

  // Another user: the previous default record goes, also when already gone.
  put_secret("com.qel.t1.db-password", "ro2");
  EXPECT_EQ(set(access_request("db", "ro2", "com.qel.t1.db-password::ro2")), kUpdated);
  EXPECT_FALSE(stored("com.qel.t1.db-password", "ro"));
  EXPECT_TRUE(logged("прежняя запись учётки по умолчанию снята"));

  // Clearing removes the members from the profile instead of storing null in them, and deletes the
  // record of the last default, "ro2". The record ib1 names for itself has to stay.
  EXPECT_EQ(set(access_request("db", nullptr, nullptr)), kUpdated);
  EXPECT_FALSE(extra().contains("db_user_alias"));
  EXPECT_EQ(extra()["infobases"][0]["db_password_alias"], "com.qel.t1.base-ib1-db::own");
  EXPECT_FALSE(stored("com.qel.t1.db-password", "ro2"));
  EXPECT_FALSE(leaked(kDefaultAccessSecret));
}

TEST_F(DefaultAccess, ReplacingTheUserRunsTheReactionTwice) {
  // This first default gives the later call something to replace; without it there would be no
  // previous record and no second reaction.
  EXPECT_EQ(set(access_request("db", "ro", "com.qel.t1.db-password::ro")), kUpdated);
  put_secret("com.qel.t1.db-password", "ro2");
  // The servers start only after the first default is set, otherwise that call's own reaction
  // could evict them before the part being measured.
  for (const std::string key : {"1c-db-pg", "1c-db-mssql"}) run_server(key, key);
  // From here on the log holds only what the replacement writes, which the count of exactly one
  // message depends on.
  h->logs->clear();
  const auto generation = h->context.launcher.registry->current_generation("1c-db-pg");
  EXPECT_EQ(set(access_request("db", "ro2", "com.qel.t1.db-password::ro2")), kUpdated);
  const auto all = messages();
  EXPECT_EQ(std::ranges::count(all, std::string("secret changed; local MCPs evicted so the next tool call relaunches them")), 1)
      << "the second reaction finds nothing left to evict";
  // For example, a generation of 3 before the call must be 7 after it: 3 + 2 * 2. The second
  // reaction raises it although it evicts nothing.
  EXPECT_EQ(h->context.launcher.registry->current_generation("1c-db-pg"), generation + 4) << "two reactions, each raising it twice";
}

TEST_F(DefaultAccess, Refusals) {
  struct Case {
    std::string name;
    Value payload;
    std::string code;
    std::string detail;
  };
  const std::string shape = "запрос не того вида: нужны role (infobase_admin или db), user и password_alias — строкой или null";
  const std::string not_own =
      "имя записи пароля должно быть своей записью учётки по умолчанию для этого пользователя, а не чужой записью и не самим паролем";
  // The cases go from a malformed request to a well-formed one that still fails. The "not_own"
  // group changes one part of the alias at a time: purpose, infobase record, tenant, user,
  // separator. "not_stored" has the right alias for its role and user, so only the lookup in the
  // store can refuse it.
  const std::vector<Case> cases = {
      {"role_in_capitals", access_request("DB", nullptr, nullptr), "invalid_request", shape},
      {"role_with_blank", access_request(" db", nullptr, nullptr), "invalid_request", shape},
      {"role_with_hyphen", access_request("infobase-admin", nullptr, nullptr), "invalid_request", shape},
      {"no_user_member", Value{{"role", "db"}, {"password_alias", nullptr}}, "invalid_request", shape},
      {"pairing", access_request("db", "ro", nullptr), "invalid_account", "учётка по умолчанию задаётся вместе: пользователь и имя записи пароля"},
      {"other_purpose", access_request("db", "ro", "com.qel.t1.infobase-password::ro"), "invalid_account", not_own},
      {"own_record", access_request("db", "own", "com.qel.t1.base-ib1-db::own"), "invalid_account", not_own},
      {"other_tenant", access_request("db", "ro", "com.qel.t2.db-password::ro"), "invalid_account", not_own},
      {"other_user", access_request("db", "ro", "com.qel.t1.db-password::rw"), "invalid_account", not_own},
      {"no_separator", access_request("db", "ro", std::string(kDefaultAccessSecret)), "invalid_account", not_own},
      {"not_stored", access_request("infobase_admin", "adm", "com.qel.t1.infobase-password::adm"), "invalid_account",
       "в хранилище нет записи пароля для этого пользователя — в профиль ничего не записано"},
  };
  // All cases run against this one profile, so a refusal that wrote anything shows up in the
  // comparison after the loop.
  const Value before = extra();
  for (const auto& c : cases) EXPECT_EQ(set(c.payload), refusal(c.code, c.detail)) << c.name;
  EXPECT_EQ(extra(), before);
  EXPECT_FALSE(leaked(kDefaultAccessSecret));
  // This goes last because the cases above need the profile. The request that follows is a valid
  // clearing, so the missing row is the only reason left to refuse it.
  h->exec("DELETE FROM profile");
  EXPECT_EQ(set(access_request("db", nullptr, nullptr)), refusal("no_profile", "профиль среды не настроен — записывать некуда"));
}

TEST_F(DefaultAccess, PreviousRecordNamedElsewhereIsKept) {
  EXPECT_EQ(set(access_request("db", "ro", "com.qel.t1.db-password::ro")), kUpdated);
  Value profile = extra();
  // ib1 now names the same record as the default. Deleting it on clearing would leave ib1 without
  // its password, so the record must outlive the default.
  profile["infobases"][0]["db_password_alias"] = "com.qel.t1.db-password::ro";
  h->put_profile(profile, "t1");
  EXPECT_EQ(set(access_request("db", nullptr, nullptr)), kUpdated);
  EXPECT_TRUE(stored("com.qel.t1.db-password", "ro"));
  EXPECT_TRUE(logged("прежняя запись умолчания сохранена: профиль её использует"));
}

}  // namespace
}  // namespace qel_executor::testing
