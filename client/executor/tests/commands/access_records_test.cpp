// The payload records of the credential checks and the infobase DBMS settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_executor/commands/access_records.hpp"

namespace qel_executor::commands::access_records {
namespace {

using qel_base::json::Value;

// The target decides which record is built, and it is found wherever it stands among the fields. A
// null and a missing optional field decode to the same empty value.
TEST(CheckRequestRecord, TargetMayStandAnywhere) {
  const auto cluster = decode_check_request(Value::parse(R"({"login":"admin","target":"cluster","password":null})"));
  ASSERT_TRUE(cluster.has_value());
  EXPECT_EQ(*cluster, CheckRequest(Cluster{"admin", std::nullopt}));
  EXPECT_EQ(*decode_check_request(Value{{"target", "cluster"}}), CheckRequest(Cluster{}));

  // The port is kept just as it was sent, text or number. Decoding does not judge it;
  // qel/access.check later answers that a port must be a whole number from 1 to 65535.
  const auto db = decode_check_request(
      Value{{"target", "infobase_db"}, {"infobase_id", "buh"}, {"connection", {{"db_port", "1433"}, {"dbms", "mssql"}}}});
  ASSERT_TRUE(db.has_value());
  const auto& settings = std::get<InfobaseDb>(*db).connection.value();
  EXPECT_EQ(settings.db_port, "1433");
  EXPECT_EQ(settings.dbms, "mssql");
  EXPECT_EQ(std::get<InfobaseDb>(*decode_check_request(Value{{"target", "infobase_db"}, {"infobase_id", "buh"}, {"connection", nullptr}}))
                .connection,
            std::nullopt);
  EXPECT_EQ(std::get<InfobaseDb>(*decode_check_request(
                                     Value{{"target", "infobase_db"}, {"infobase_id", "b"}, {"connection", {{"db_port", 1433}}}}))
                .connection->db_port,
            1433);
  // An array is accepted too, read by position: the target first, then infobase_id, login and
  // password.
  EXPECT_EQ(*decode_check_request(Value::array({"infobase_admin", "buh", "u", "p"})), CheckRequest(InfobaseAdmin{"buh", "u", "p"}));
}

// Messages are compared whole, since they tell the sender which names are allowed. Field sets are
// closed for each target: infobase_id is refused for a cluster, and so is an unknown name inside
// connection. Target names are case-sensitive, so "Cluster" is an unknown variant.
TEST(CheckRequestRecord, Refusals) {
  for (const auto& [payload, message] : std::vector<std::pair<Value, std::string>>{
           {Value{{"target", "cluster"}, {"infobase_id", "buh"}}, "unknown field `infobase_id`, expected `login` or `password`"},
           {Value{{"target", "infobase_admin"}, {"login", "u"}}, "missing field `infobase_id`"},
           {Value{{"target", "Cluster"}}, "unknown variant `Cluster`, expected one of `cluster`, `infobase_admin`, `infobase_db`"},
           {Value{{"login", "u"}}, "missing field `target`"},
           {Value{{"target", "infobase_db"}, {"infobase_id", "b"}, {"connection", {{"port", 1}}}},
            "unknown field `port`, expected one of `dbms`, `db_server`, `db_port`, `db_name`, `odbc_driver`, `db_auth_mode`, "
            "`db_trust_server_certificate`"},
           {Value("cluster"), "invalid type: string \"cluster\", expected internally tagged enum CheckRequest"},
           {Value(nullptr), "invalid type: null, expected internally tagged enum CheckRequest"}}) {
    const auto decoded = decode_check_request(payload);
    ASSERT_FALSE(decoded.has_value()) << payload.dump();
    EXPECT_EQ(decoded.error().message, message);
  }
}

// An empty password decodes as a password, so refusing it is left to the code that uses the
// record. A missing one is already an error here.
TEST(PasswordCheckRecord, EmptyTextIsAValue) {
  EXPECT_EQ(decode_password_check(Value{{"password", ""}})->password, "");
  EXPECT_EQ(decode_password_check(Value::object()).error().message, "missing field `password`");
}

// The port may be left out, but both names are required. A db_password field makes the whole
// record fail, so a password sent with these settings is refused and not silently dropped.
TEST(SetInfobaseDbRecord, NeedsInfobaseAndDatabase) {
  const auto decoded = decode_set_infobase_db(Value{{"infobase_id", "buh"}, {"db_name", "buh_db"}, {"db_port", 5432}});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->db_port, 5432);
  EXPECT_EQ(decode_set_infobase_db(Value{{"infobase_id", "buh"}}).error().message, "missing field `db_name`");
  EXPECT_FALSE(decode_set_infobase_db(Value{{"infobase_id", "buh"}, {"db_name", "d"}, {"db_password", "x"}}).has_value());
}

}  // namespace
}  // namespace qel_executor::commands::access_records
