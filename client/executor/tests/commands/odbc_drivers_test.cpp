// qel/db.odbc_drivers: the adapter's list checked and cut to the reply.
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "commands/odbc_drivers.hpp"
#include "commands/scripted_probe.hpp"

namespace qel_executor::testing {
namespace {

namespace odbc = commands::odbc_drivers;
const Value kUnlisted("список драйверов ODBC на этом компьютере прочитать не удалось");

// Of the twelve entries in the first case three are kept: the ordinary name, " padded " with its
// spaces untouched, and the 255-character one. The number, the empty and blank texts, the
// 256-character name, those holding a semicolon, an equals sign or braces, and the two with
// control characters (tab and U+0085) drop out without failing the list.
TEST(OdbcDrivers, KeepsValidNamesAsSent) {
  Value many = Value::array();
  for (int i = 0; i < 40; ++i) many.push_back("Driver " + std::to_string(i));
  const std::string longest(255, 'd');
  struct Case {
    const char* name;
    Value answer;
    Value expected;
  };
  // `listed` counts only as a boolean, so the text "true" gives false plus the detail, while the
  // drivers sent are still returned. `automatic` must equal a kept name exactly: "padded" is not
  // in the list ["A"], so it becomes null.
  const std::vector<Case> cases = {
      {"listed, automatic among them",
       {{"drivers", {"ODBC Driver 18 for SQL Server", " padded ", 5, "", "  ", std::string(256, 'x'), "a;b", "a=b", "{a}", "tab\there", "next\u0085line", longest}},
        {"listed", true},
        {"automatic", " padded "}},
       {{"drivers", {"ODBC Driver 18 for SQL Server", " padded ", longest}}, {"listed", true}, {"automatic", " padded "}, {"detail", nullptr}}},
      {"the first 32", {{"drivers", many}, {"listed", true}}, {{"drivers", Value(many.begin(), many.begin() + 32)}, {"listed", true}, {"automatic", nullptr}, {"detail", nullptr}}},
      {"listed as a text, automatic not kept", {{"drivers", {"A"}}, {"listed", "true"}, {"automatic", "padded"}},
       {{"drivers", {"A"}}, {"listed", false}, {"automatic", nullptr}, {"detail", kUnlisted}}},
      {"not a list", Value::array({"A"}), odbc::failure_answer("переходник ответил списком не того вида")},
      {"drivers as an object", {{"drivers", {{"a", 1}}}}, odbc::failure_answer("переходник ответил списком не того вида")},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::listed_answer(c.answer), c.expected) << c.name;
}

TEST(OdbcDrivers, AsksTheSqlServerAdapterOnlyForAnEmptyRequest) {
  Harness h;
  auto probe = std::make_shared<ScriptedProbe>(h.timer);
  // The same probe is handed out whatever timeout is asked for, so its request list covers the
  // whole test.
  h.context.probes = [probe](std::chrono::nanoseconds) { return probe; };
  h.register_table();
  // No answer is scripted yet, and none is needed: these payloads are refused before the probe is
  // reached. Null and an empty text do not count as empty requests, while the empty array sent
  // further down does.
  for (const Value& payload : {Value{{"x", 1}}, Value::array({1}), Value(), Value("")}) {
    const IpcOutcome outcome = h.send("qel/db.odbc_drivers", payload);
    EXPECT_EQ(error_of(outcome).detail(), "запрос списка драйверов — пустой объект {}");
  }
  EXPECT_TRUE(probe->requests.empty());
  probe->answers["qel/odbc_drivers"] = {Value{{"drivers", {"ODBC Driver 18 for SQL Server"}}, {"listed", true}, {"automatic", "ODBC Driver 18 for SQL Server"}}};
  EXPECT_EQ(reply_of(h.send("qel/db.odbc_drivers", Value::array())).payload["drivers"], Value({"ODBC Driver 18 for SQL Server"}));
  ASSERT_EQ(probe->requests.size(), 1U);
  EXPECT_EQ(probe->requests[0].mcp_id, "1c-db-mssql");
  EXPECT_EQ(probe->requests[0].arguments, Value::object());
  // The probe has already counted one call for this tool, so the next index is min(1, 0) = 0, and
  // the replaced one-entry list answers with the failure.
  probe->answers["qel/odbc_drivers"] = {ScriptedProbe::failure(qel_exec_launcher::autodetect::FailureCategory::Other, "gone")};
  // A failed probe still yields an ordinary reply; its own text "gone" is replaced by a fixed
  // message.
  EXPECT_EQ(reply_of(h.send("qel/db.odbc_drivers", Value::object())).payload,
            odbc::failure_answer("переходник к MS SQL Server не ответил — список драйверов не получен"));
  EXPECT_TRUE(h.logs->find(qel_observability::Level::Warn, "qel::ipc", "db.odbc_drivers: переходник не ответил списком"));
}

}  // namespace
}  // namespace qel_executor::testing
