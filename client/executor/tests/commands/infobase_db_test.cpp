// qel/profile.set_infobase_db over the machine store and running fake servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/infobase_db_checks.hpp"
#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

// Stored as the password of the records the tests create and handed to leaked() once the commands
// have run. One refusal case also sends it as an alias.
constexpr std::string_view kInfobaseDbSecret = "own-dbms-Pl4nted";
// Replies are compared as whole objects, so code and detail have to be present as nulls; a reply
// that left them out would not be equal.
const Value kInfobaseDbUpdated{{"updated", true}, {"code", nullptr}, {"detail", nullptr}};
Value infobase_db_refusal(std::string code, std::string detail) { return {{"updated", false}, {"code", std::move(code)}, {"detail", std::move(detail)}}; }

// Profile t1 with two infobases that differ on purpose: ib1 has only a name and takes its DBMS
// kind from the profile, while ib2 carries its own kind, server, port and login.
class InfobaseDb : public SecretCommands {
 protected:
  // The base SetUp comes first because the lines after it already use h and store.
  void SetUp() override {
    SecretCommands::SetUp();
    h->put_profile({{"dbms_kind", "MSSQLServer"},
                    {"infobases", Value::array({Value{{"id", "ib1"}, {"db_name", "old"}},
                                                Value{{"id", "ib2"}, {"dbms", "PostgreSQL"}, {"db_server", "pg.local"}, {"db_name", "b2"},
                                                      {"db_port", 5432}, {"db_user_alias", "sa"},
                                                      {"db_password_alias", "com.qel.t1.base-ib2-db::sa"}}})}},
                   "t1");
    // Both infobases have a record for sa, but only ib2's entry refers to its own. The record of
    // ib1 waits for a request that names it.
    put_secret("com.qel.t1.base-ib1-db", "sa");
    put_secret("com.qel.t1.base-ib2-db", "sa");
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would run on without the
  // record.
  void put_secret(const std::string& service, const std::string& account) { ASSERT_TRUE(store->set(service, account, kInfobaseDbSecret).has_value()); }
  Value set(Value payload) { return reply_of(send("qel/profile.set_infobase_db", std::move(payload))).payload; }
  // Read anew through extra() at each call, so it shows the latest write. Position 0 is ib1 and
  // position 1 is ib2.
  Value entry(std::size_t i) { return extra()["infobases"][i]; }
};

TEST_F(InfobaseDb, WritesTheConnectionWithTheOwnLoginAndEvictsTheInfobasesDbmsServers) {
  // Two checks of the same infobase: new DBMS settings make the "db" one stale, while the
  // administrator's sign-in does not depend on them and its row must stay.
  put_check("ib1", "db", true);
  put_check("ib1", "infobase_admin", true);
  run_server("1c-db-mssql", "1c-db-mssql@ib1", {"com.qel.t1.base-ib1-db::sa"});
  // The part after "@" is matched trimmed and in any letter case, so " IB1 " belongs to ib1. The
  // PostgreSQL server goes too, although the request sets SQL Server.
  run_server("1c-db-pg", "1c-db-pg@ IB1 ");
  // These three have to survive: another infobase's server, the shared server without an infobase
  // suffix, and a server that is not a DBMS one.
  run_server("1c-db-pg", "1c-db-pg@ib2");
  run_server("1c-db-pg", "1c-db-pg", {"com.qel.t1.db-password::ro"});
  run_server("1d-er", "1d-er");
  // The padded values show what is trimmed before use: the id, the name, the login and the sign-in
  // mode. The alias must name the record of exactly this infobase and login, which SetUp has
  // stored.
  EXPECT_EQ(set(Value{{"infobase_id", " ib1 "}, {"db_name", " acc "}, {"dbms", "SQL Server"}, {"db_server", "sql1"}, {"db_port", 1433},
                      {"db_user_alias", " sa "}, {"db_password_alias", "com.qel.t1.base-ib1-db::sa"}, {"odbc_driver", "ODBC Driver 18"},
                      {"db_auth_mode", " sql "}, {"db_manual", true}}),
            kInfobaseDbUpdated);
  const Value written = entry(0);
  EXPECT_EQ(written["db_name"], "acc");
  EXPECT_EQ(written["db_server"], "sql1");
  EXPECT_EQ(written["db_port"], 1433);
  EXPECT_EQ(written["db_user_alias"], "sa");
  EXPECT_EQ(written["db_password_alias"], "com.qel.t1.base-ib1-db::sa");
  EXPECT_EQ(written["db_auth_mode"], "sql");
  EXPECT_EQ(written["db_manual"], true);
  EXPECT_EQ(access_rows(), std::vector<std::string>{"ib1/infobase_admin"});
  EXPECT_FALSE(running("1c-db-mssql@ib1"));
  EXPECT_FALSE(running("1c-db-pg@ IB1 "));
  for (const std::string key : {"1c-db-pg@ib2", "1c-db-pg", "1d-er"}) EXPECT_TRUE(running(key)) << key;
  const auto evicted = h->logs->find(qel_observability::Level::Info, "qel::ipc",
                                     "profile.set_infobase_db: переходники СУБД базы выселены, следующий вызов поднимет их с новыми настройками");
  ASSERT_TRUE(evicted.has_value());
  // The keys are logged as the servers were started, blanks and case included, and joined by a
  // comma without a space.
  EXPECT_EQ(evicted->field_text("evicted"), "1c-db-mssql@ib1,1c-db-pg@ IB1 ");
  EXPECT_TRUE(logged("profile.set_infobase_db: поля СУБД базы записаны"));
  EXPECT_FALSE(leaked(kInfobaseDbSecret));

  // db_manual false removes the key; db_port null removes the port.
  EXPECT_EQ(set(Value{{"infobase_id", "ib1"}, {"db_name", "acc"}, {"db_port", nullptr}, {"db_manual", false}}), kInfobaseDbUpdated);
  // Absence is the stored form of false, so the test looks for the key and not for its value.
  EXPECT_FALSE(entry(0).contains("db_manual"));
  EXPECT_FALSE(entry(0).contains("db_port"));
}

// Each case goes to the same profile. A refusal writes nothing, so the cases do not depend on
// their order and one comparison after the loop covers them all.
TEST_F(InfobaseDb, Refusals) {
  struct Case {
    std::string name;
    Value payload;
    std::string code;
    std::string detail;
  };
  // One text serves an unknown member, a wrong type and a missing mandatory member.
  const std::string shape = "запрос не того вида: нужны строки infobase_id и db_name";
  const Value base{{"infobase_id", "ib1"}, {"db_name", "acc"}};
  // Changes or adds one member of an otherwise valid request, so the refusal can come only from
  // that member.
  const auto with = [&](std::string key, Value value) {
    Value out = base;
    out[key] = std::move(value);
    return out;
  };
  // Sets both halves of the login, because a user without an alias is already refused by the
  // "pairing" case and would never reach the ownership check.
  const auto own = [&](std::string user, std::string alias) {
    Value out = base;
    out["db_user_alias"] = std::move(user);
    out["db_password_alias"] = std::move(alias);
    return out;
  };
  // For ib1 and sa the only accepted alias is com.qel.t1.base-ib1-db::sa. The three cases with
  // this text miss it by the account, by the service, and by being no alias at all.
  const std::string not_own = "псевдоним пароля должен быть своей записью этой базы для этого пользователя, а не чужой записью и не самим паролем";
  // Ports -1 and 1.5 fail as a wrong shape, while 0 and 65536 get through that check and fail the
  // range 1 to 65535. The two "stored_postgres" cases send no dbms, so the kind is taken from
  // ib2's entry. The alias for rw is well formed, but only sa has a record.
  const std::vector<Case> cases = {
      {"extra_member", with("comment", "x"), "invalid_request", shape},
      {"numeric_dbms", with("dbms", 5), "invalid_request", shape},
      {"negative_port", with("db_port", -1), "invalid_request", shape},
      {"fractional_port", with("db_port", 1.5), "invalid_request", shape},
      {"no_db_name", Value{{"infobase_id", "ib1"}}, "invalid_request", shape},
      {"port_zero", with("db_port", 0), "invalid_db_port", "порт СУБД — целое число от 1 до 65535"},
      {"port_65536", with("db_port", 65536), "invalid_db_port", "порт СУБД — целое число от 1 до 65535"},
      {"name_with_semicolon", with("db_name", "a;b"), "invalid_db_name", "имя базы данных пустое, длиннее 128 знаков или содержит запрещённые знаки: ; { } ="},
      {"unknown_dbms", with("dbms", "MS SQL"), "invalid_dbms", "вид СУБД не распознан: ожидается SQL Server или PostgreSQL"},
      {"pairing", with("db_user_alias", "sa"), "invalid_db_credentials", "свои учётные данные базы задаются вместе: пользователь и псевдоним пароля"},
      {"auth_mode_case", with("db_auth_mode", "Windows"), "invalid_db_auth_mode",
       "способ входа в СУБД: sql (логин и пароль) или windows (учётная запись Windows)"},
      {"driver_for_stored_postgres", Value{{"infobase_id", "ib2"}, {"db_name", "b2"}, {"odbc_driver", "ODBC Driver 18"}}, "invalid_odbc_driver",
       "драйвер ODBC задаётся только для MS SQL Server"},
      {"windows_for_stored_postgres", Value{{"infobase_id", "ib2"}, {"db_name", "b2"}, {"db_auth_mode", "windows"}}, "invalid_db_auth_mode",
       "вход по учётной записи Windows есть только у MS SQL Server"},
      {"alias_of_other_login", own("sa", "com.qel.t1.base-ib1-db::other"), "invalid_db_credentials", not_own},
      {"shared_alias", own("sa", "com.qel.t1.db-password::sa"), "invalid_db_credentials", not_own},
      {"the_password_itself", own("sa", std::string(kInfobaseDbSecret)), "invalid_db_credentials", not_own},
      {"record_not_stored", own("rw", "com.qel.t1.base-ib1-db::rw"), "invalid_db_credentials",
       "в хранилище нет записи пароля для этого пользователя — в профиль пароль не пишется"},
      {"unknown_infobase", Value{{"infobase_id", "ib9"}, {"db_name", "x"}}, "unknown_infobase",
       "базы с таким идентификатором в профиле нет — соберите список баз заново"},
  };
  const Value before = extra();
  for (const auto& c : cases) EXPECT_EQ(set(c.payload), infobase_db_refusal(c.code, c.detail)) << c.name;
  EXPECT_EQ(extra(), before);
  // A refused request must not cost the infobase a record that was there before it.
  EXPECT_TRUE(stored("com.qel.t1.base-ib1-db", "sa"));
  EXPECT_FALSE(leaked(kInfobaseDbSecret));
}

TEST_F(InfobaseDb, ANewConnectionPointDropsTheOwnLoginAndItsRecord) {
  // Another server in letter case and blanks only: the same point.
  EXPECT_EQ(set(Value{{"infobase_id", "ib2"}, {"db_name", "b2"}, {"db_server", " PG.Local "}}), kInfobaseDbUpdated);
  // The request does not mention the login, and leaving it out keeps the stored pair as long as
  // the connection point is the same.
  EXPECT_EQ(entry(1)["db_user_alias"], "sa");
  EXPECT_TRUE(stored("com.qel.t1.base-ib2-db", "sa"));
  // Another port: the own login goes, and with it its record.
  EXPECT_EQ(set(Value{{"infobase_id", "ib2"}, {"db_name", "b2"}, {"db_port", 6432}}), kInfobaseDbUpdated);
  // The port moves from 5432 to 6432 with server and kind unchanged, which is enough to make
  // another connection point. Both halves of the pair go together, since one alone is not a valid
  // state.
  EXPECT_FALSE(entry(1).contains("db_user_alias"));
  EXPECT_FALSE(entry(1).contains("db_password_alias"));
  EXPECT_FALSE(stored("com.qel.t1.base-ib2-db", "sa"));
  EXPECT_TRUE(logged("profile.set_infobase_db: точка подключения другая, своя пара базы снимается"));
  EXPECT_TRUE(logged("своя запись базы снята"));
}

TEST_F(InfobaseDb, ChangingTheLoginDropsThePreviousRecordAndAnUnknownInfobaseItsNewOne) {
  // A second record beside sa, so that the change of login to rw finds its password in the store.
  put_secret("com.qel.t1.base-ib2-db", "rw");
  // The expected service is built from "IB2" as sent, and nothing is stored under that spelling,
  // so the refusal is about the missing record and not about the infobase.
  EXPECT_EQ(set(Value{{"infobase_id", "IB2"}, {"db_name", "b2"}, {"db_user_alias", "rw"}, {"db_password_alias", "com.qel.t1.base-IB2-db::rw"}}),
            infobase_db_refusal("invalid_db_credentials", "в хранилище нет записи пароля для этого пользователя — в профиль пароль не пишется"))
      << "the record is named by the id as sent";
  EXPECT_EQ(set(Value{{"infobase_id", "ib2"}, {"db_name", "b2"}, {"db_user_alias", "rw"}, {"db_password_alias", "com.qel.t1.base-ib2-db::rw"}}),
            kInfobaseDbUpdated);
  // Once the entry refers to rw, nothing refers to the sa record any more, so it is removed.
  EXPECT_FALSE(stored("com.qel.t1.base-ib2-db", "sa"));
  EXPECT_TRUE(stored("com.qel.t1.base-ib2-db", "rw"));

  // Stored ahead for an infobase the profile does not have. The refusal removes it, since no entry
  // could refer to it; contrast the refusals for known infobases, which leave the records alone.
  put_secret("com.qel.t1.base-ib9-db", "sa");
  EXPECT_EQ(set(Value{{"infobase_id", "ib9"}, {"db_name", "x"}, {"db_user_alias", "sa"}, {"db_password_alias", "com.qel.t1.base-ib9-db::sa"}}),
            infobase_db_refusal("unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"));
  EXPECT_FALSE(stored("com.qel.t1.base-ib9-db", "sa"));
  EXPECT_FALSE(leaked(kInfobaseDbSecret));
}

TEST(InfobaseDbEndpoint, SameConnectionPoint) {
  using commands::infobase_db::same_db_endpoint;
  const auto parse = [](const char* text) { return Value::parse(text); };
  // Equal after trimming, after folding case beyond ASCII, and after mapping two spellings of one
  // DBMS kind to each other.
  EXPECT_TRUE(same_db_endpoint(parse(R"({"db_server": "ПРОД", "dbms": "MSSQLServer"})"), parse(R"({"db_server": " прод ", "dbms": "SQL Server"})")));
  // Without a server there is nothing to compare, so even identical entries do not count as one
  // point.
  EXPECT_FALSE(same_db_endpoint(parse(R"({"dbms": "pg"})"), parse(R"({"dbms": "pg"})"))) << "two unknown servers";
  EXPECT_FALSE(same_db_endpoint(parse(R"({"db_server": "a", "dbms": "pg"})"), parse(R"({"db_server": "a", "dbms": "mssql"})")));
  // A port on one side only is a difference; 1433 is not assumed for the side that names none.
  EXPECT_FALSE(same_db_endpoint(parse(R"({"db_server": "a", "db_port": 1433})"), parse(R"({"db_server": "a"})")));
  EXPECT_TRUE(same_db_endpoint(parse(R"({"db_server": "a", "db_port": "1433"})"), parse(R"({"db_server": "a"})"))) << "a text port is none";
  // A value that is no object gives false instead of an exception.
  EXPECT_FALSE(same_db_endpoint(parse("5"), parse(R"({"db_server": "a"})")));
}

TEST(InfobaseDbEndpoint, ConnectionTextCountsCharacters) {
  using commands::infobase_db::valid_connection_text;
  // Each of these letters takes two bytes in UTF-8, so 128 of them are 256 bytes. A limit counted
  // in bytes would refuse the name.
  std::string name;
  for (int i = 0; i < 128; ++i) name += "б";
  EXPECT_TRUE(valid_connection_text(name, 128));
  EXPECT_FALSE(valid_connection_text(name + "б", 128));
  // Besides the separators, control characters are refused: the tab, and U+0085, which lies
  // outside ASCII and would slip past a test for codes below 32.
  for (const std::string bad : {"a=b", "a{b", "a}b", "a\tb", "a\u0085b"}) EXPECT_FALSE(valid_connection_text(bad, 128)) << bad;
  EXPECT_TRUE(valid_connection_text("a b", 128));
}

}  // namespace
}  // namespace qel_executor::testing
