/*
 * Checks how a requested change of an infobase's database settings is carried into its JSON entry,
 * and how SQL Server addresses are read. One function lists the keys a change touches and another
 * applies the change to the entry in place; the tests run both on the same change so that the two
 * stay in step. The address tests cover the cleaned-up text, the bare host in it, and whether that
 * host is the local machine.
 */
#include "qel_exec_core/infobase_db_settings.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_exec_core;
using Json = nlohmann::json;

// Holds a value for most settings, so that a kept key can be told from one that was removed. Tests
// work on a copy.
const Json entry_before = Json::parse(R"({"id":"ib1","db_name":"old","db_user_alias":"u","db_password_alias":"a::b",
  "db_port":1433,"odbc_driver":"ODBC Driver 17","db_auth_mode":"sql","db_manual":true,"dbms":"MSSQL"})");

// drop_own_pair wins over a given alias: "ignored" is never written, and both alias keys are
// erased. They still appear in the key list, because a removal is a change too. Settings the
// change leaves unset keep their old values.
TEST(InfobaseDbChange, OnlyTheNameAndADroppedPair) {
  InfobaseDbChange change{.db_name = "new", .db_user_alias = "ignored", .drop_own_pair = true};
  EXPECT_EQ(infobase_db_change_keys(change),
            (std::vector<std::string>{"db_name", "db_user_alias", "db_password_alias"}));
  Json entry = entry_before;
  apply_infobase_db_change(change, entry);
  EXPECT_EQ(entry["db_name"], "new");
  EXPECT_FALSE(entry.contains("db_user_alias"));
  EXPECT_FALSE(entry.contains("db_password_alias"));
  EXPECT_EQ(entry["db_port"], 1433);
  EXPECT_EQ(entry["db_manual"], true);
  EXPECT_EQ(entry["dbms"], "MSSQL");
}

// Three outcomes are told apart: KeepSetting leaves "sql" in place and out of the key list,
// ClearSetting lists the key and erases it, and a value is written.
TEST(InfobaseDbChange, EverySettingKeptClearedOrSet) {
  InfobaseDbChange change{.db_name = "db",
                          .dbms = "PostgreSQL",
                          .db_server = "pg01",
                          .db_user_alias = "reader",
                          .db_password_alias = "com.qel.default.db::reader",
                          .db_port = ClearSetting{},
                          .odbc_driver = std::string("ODBC 18"),
                          .db_auth_mode = KeepSetting{},
                          .db_trust_server_certificate = false,
                          .db_manual = false};
  // Compared as a vector, so the order counts as well: the certificate flag comes before the port.
  EXPECT_EQ(infobase_db_change_keys(change),
            (std::vector<std::string>{"db_name", "dbms", "db_server", "db_user_alias", "db_password_alias",
                                      "db_trust_server_certificate", "db_port", "odbc_driver", "db_manual"}));
  Json entry = entry_before;
  apply_infobase_db_change(change, entry);
  // The two false flags end differently: db_trust_server_certificate is stored as false, while
  // db_manual loses its key. Comparing the whole object also catches a stray key.
  EXPECT_EQ(entry, Json::parse(R"({"id":"ib1","db_name":"db","dbms":"PostgreSQL","db_server":"pg01",
    "db_user_alias":"reader","db_password_alias":"com.qel.default.db::reader","db_trust_server_certificate":false,
    "odbc_driver":"ODBC 18","db_auth_mode":"sql"})"));
}

// Clearing db_auth_mode in an entry that lacks it adds nothing, yet the key is still listed.
TEST(InfobaseDbChange, APortIsWrittenAsAnInteger) {
  InfobaseDbChange change{
      .db_name = "db", .db_port = std::uint16_t{5433}, .db_auth_mode = ClearSetting{}, .db_manual = true};
  Json entry = Json::object();
  apply_infobase_db_change(change, entry);
  EXPECT_EQ(entry, Json::parse(R"({"db_name":"db","db_port":5433,"db_manual":true})"));
  // Needed beside the comparison above, since the JSON library treats 5433 and 5433.0 as equal.
  EXPECT_TRUE(entry["db_port"].is_number_integer());
  EXPECT_EQ(infobase_db_change_keys(change),
            (std::vector<std::string>{"db_name", "db_port", "db_auth_mode", "db_manual"}));
}

// The kept text is expected when the second argument is true, the host when it is false.
struct AddressCase {
  std::string address;
  std::string kept;
  std::string host;
};

class SqlServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SqlServerAddress, BothForms) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_sql_server_address(c.address, true), c.kept) << c.address;
  EXPECT_EQ(parse_sql_server_address(c.address, false), c.host) << c.address;
}

// In the first row the protocol prefix goes and letters are lowered, leaving "sql01\prod,1433";
// the host then ends at the backslash. A pipe address also loses its two leading backslashes. Text
// after an inner blank, such as "port=1500", is dropped in both forms, and a prefix alone gives an
// empty text.
INSTANTIATE_TEST_SUITE_P(Cases, SqlServerAddress,
                         ::testing::Values(AddressCase{"tcp:SQL01\\PROD,1433", "sql01\\prod,1433", "sql01"},
                                         AddressCase{"np:\\\\srv\\pipe\\sql\\query", "srv\\pipe\\sql\\query", "srv"},
                                         AddressCase{"sql01 port=1500", "sql01", "sql01"},
                                         AddressCase{"  SQL01,1433  ", "sql01,1433", "sql01"},
                                         AddressCase{"tcp:", "", ""}, AddressCase{"", "", ""},
                                         AddressCase{"Tcp:Srv", "srv", "srv"}));

}  // namespace

namespace {

using qel_exec_core::is_local_sql_server;

TEST(LocalSqlServer, NamesOfThisMachine) {
  // The blank entry must not make an empty address local, and the padded, mixed-case one must
  // still match "srv1c".
  const std::vector<std::string> names = {"", " SRV1C.corp.local "};
  const std::vector<std::string> addresses = {"10.1.2.3", "fe80::1"};
  for (const auto* address : {".", "(local)", "127.0.0.1", "[::1]", "localhost", "tcp:127.0.0.1,1433", "10.1.2.3\\PROD",
                              "srv1c", "SRV1C\\SQL2019", "srv1c.corp.local"}) {
    EXPECT_TRUE(is_local_sql_server(address, names, addresses)) << address;
  }
  // A different domain is a different machine: "srv1c.other.local" fails although its first label
  // agrees, while the bare "srv1c" passes.
  for (const auto* address : {"", "  ", "sql02", "10.1.2.4", "srv1c.other.local", "tcp:"}) {
    EXPECT_FALSE(is_local_sql_server(address, names, addresses)) << address;
  }
}

}  // namespace
