// The step catalogue: order, lookup, instruction SQL, window form.
#include <gtest/gtest.h>

#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup {
namespace {

// Steps are matched by position, so this table fixes the order of setup_steps() along with its
// contents. A step that is added, removed or moved has to change here too.
TEST(SetupCatalogue, StepsInOrderWithCardsTitlesAndActions) {
  struct Row {
    std::string_view id, card, title;
    bool actions, asks_password;
  };
  const std::vector<Row> rows = {
      {"techlog", "techlog", "Технологический журнал", true, false},
      {"query_store", "query_store", "Хранилище запросов", false, true},
      {"query_store_read_write", "query_store", "Хранилище запросов: перевод из «только чтение» в запись", false, true},
      {"query_store_storage_full", "query_store", "Хранилище запросов: кончилось место", false, true},
      {"query_store_access", "query_store", "Хранилище запросов: доступ программы к базе данных", false, true},
      {"continuous_collection", "continuous_collection", "Непрерывная запись", false, false},
      {"service_user", "service_user", "Служебный пользователь 1С", true, true},
      {"bsp_export", "bsp_export", "Выгрузка замеров производительности 1С", true, true},
  };
  const auto& steps = setup_steps();
  // The assertion ends the test on a length mismatch, because the loop below reads both lists with
  // one index and could otherwise run past the end of setup_steps().
  ASSERT_EQ(steps.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(steps[i].id, rows[i].id);
    EXPECT_EQ(steps[i].card, rows[i].card);
    EXPECT_EQ(steps[i].title, rows[i].title);
    EXPECT_EQ(steps[i].actions.has_value(), rows[i].actions);
    EXPECT_EQ(steps[i].needs_admin_password, rows[i].asks_password);
    // The kind follows from the actions alone: techlog has them and gets 1, query_store is an
    // instruction without them and gets 2.
    EXPECT_EQ(steps[i].kind_code, rows[i].actions ? 1 : 2);
    EXPECT_EQ(steps[i].export_code, steps[i].id == "bsp_export" ? 1 : 0);
    // Asking for the administrator password and owning a stored secret are separate traits:
    // bsp_export has the first but not the second.
    EXPECT_EQ(steps[i].secret.has_value(), steps[i].id == "service_user");
    EXPECT_GE(steps[i].what_changes.size(), 3U);
    for (auto text : {steps[i].why, steps[i].cost, steps[i].how_to_undo, steps[i].how_to_verify, steps[i].rights}) {
      EXPECT_FALSE(text.empty());
    }
  }
}

// An id has to match whole. Other letter case and a space on either side miss, "query" misses
// although it is a prefix of several ids, and the empty id gives no step instead of the first one.
TEST(SetupCatalogue, LookupIsExactByteForByte) {
  EXPECT_EQ(find_setup_step("techlog")->title, "Технологический журнал");
  for (std::string_view id : {"Techlog", "techlog ", " techlog", "TECHLOG", "query", ""}) {
    EXPECT_FALSE(find_setup_step(id).has_value()) << id;
  }
}

TEST(SetupCatalogue, QueryStoreAccessIsAnInstructionWithItsSql) {
  const auto step = find_setup_step("query_store_access");
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(step->actions.has_value());
  // The order matters to a person who runs these by hand: USE picks the database first, the user
  // is created next, and the grant needs that user to exist. The undo list goes the other way and
  // revokes before it drops the user.
  EXPECT_EQ(step->commands.apply,
            (std::vector<std::string_view>{"SELECT name FROM sys.databases;", "USE [<имя базы>];",
                                           "CREATE USER [<учётная запись программы>] FOR LOGIN [<учётная запись программы>];",
                                           "GRANT VIEW DATABASE STATE TO [<учётная запись программы>];"}));
  EXPECT_EQ(step->commands.undo,
            (std::vector<std::string_view>{"USE [<имя базы>];",
                                           "REVOKE VIEW DATABASE STATE FROM [<учётная запись программы>];",
                                           "DROP USER [<учётная запись программы>];"}));
  // An empty check list is a valid state: this step has SQL to apply and undo, but none to check
  // the result.
  EXPECT_TRUE(step->commands.check.empty());
}

TEST(SetupCatalogue, SqlListSizesOfTheInstructionSteps) {
  struct Row {
    std::string_view id;
    std::size_t apply, undo, check;
  };
  // Zero SQL does not tell the two kinds of step apart: techlog has actions and
  // continuous_collection has none, yet both lists are empty.
  for (const Row& row : std::vector<Row>{{"techlog", 0, 0, 0},
                                         {"query_store", 1, 1, 1},
                                         {"query_store_read_write", 1, 1, 1},
                                         {"query_store_storage_full", 3, 2, 1},
                                         {"query_store_access", 4, 3, 0},
                                         {"continuous_collection", 0, 0, 0}}) {
    const auto step = find_setup_step(row.id);
    EXPECT_EQ(step->commands.apply.size(), row.apply) << row.id;
    EXPECT_EQ(step->commands.undo.size(), row.undo) << row.id;
    EXPECT_EQ(step->commands.check.size(), row.check) << row.id;
  }
  // The name in angle brackets is a placeholder that stays in the catalogue text; target_text puts
  // the real database name in its place when a message is built.
  EXPECT_EQ(find_setup_step("query_store")->commands.apply.front(), "ALTER DATABASE [<имя базы>] SET QUERY_STORE = ON;");
  EXPECT_EQ(find_setup_step("query_store_storage_full")->commands.undo.back(),
            "ALTER DATABASE [<имя базы>] SET QUERY_STORE (MAX_STORAGE_SIZE_MB = <прежний предел, МБ>);");
}

TEST(SetupCatalogue, ActionsNameTheirToolsAndCalls) {
  struct Row {
    std::string_view id, apply, undo, verify;
    std::vector<std::string_view> prep;  // server:tool
  };
  const std::vector<Row> rows = {
      {"techlog", "apply_logcfg", "revert_logcfg", "find_1c_paths",
       {"1d-er:system_metrics", "1d-er:find_1c_paths", "1c-techlog:suggest_logcfg"}},
      {"service_user", "create_service_user", "delete_service_user", "test.connect_infobase",
       {"1d-er:find_1c_paths", "1d-er:service_user_status"}},
      {"bsp_export", "configure_bsp_export", "disable_bsp_export", "bsp_export_status",
       {"1d-er:find_1c_paths", "1c-rac:infobase_info", "1d-er:bsp_export_status"}},
  };
  for (const auto& row : rows) {
    const auto step = find_setup_step(row.id);
    // The dereference relies on every id in the table above being a step with actions; an
    // instruction step added there would have nothing behind the optional.
    const auto& a = *step->actions;
    EXPECT_EQ(a.server, "1d-er");
    EXPECT_EQ(a.apply_tool, row.apply);
    EXPECT_EQ(a.undo_tool, row.undo);
    EXPECT_EQ(a.verify_tool, row.verify);
    // Each call is flattened to "server:tool", for example "1c-rac:infobase_info", so one vector
    // comparison covers the server, the tool and the order of the preparatory calls.
    std::vector<std::string> prep;
    for (const auto& call : a.prep_calls) prep.push_back(std::string(call.server) + ":" + std::string(call.tool));
    EXPECT_EQ(prep, (std::vector<std::string>(row.prep.begin(), row.prep.end()))) << row.id;
    // Among these three steps, bsp_export alone repeats the administrator login for its verify
    // call.
    EXPECT_EQ(a.verify_with_admin, row.id == "bsp_export");
  }
  const auto& bsp = setup_steps().back();
  // The index checks below are tied to this step's list of calls, so the test stops if another
  // step has become the last one.
  ASSERT_EQ(bsp.id, "bsp_export");
  // Index 1 is the 1c-rac infobase_info call. Its refusal is kept, while index 0, find_1c_paths,
  // does not have that mark.
  EXPECT_EQ(bsp.actions->prep_calls.at(1).keep_refusal, true);
  EXPECT_EQ(bsp.actions->prep_calls.at(0).keep_refusal, false);
  // Purpose and account go into the keyring alias, and profile_key is the settings key under which
  // that alias is stored.
  const auto secret = find_setup_step("service_user")->secret;
  EXPECT_EQ(secret->purpose, "onec-service-password");
  EXPECT_EQ(secret->account, "service");
  EXPECT_EQ(secret->profile_key, "onec_service_password_alias");
}

TEST(SetupCatalogue, WindowFormCarriesNoHooks) {
  const Value techlog = step_window_form(*find_setup_step("techlog"));
  // Whole objects are compared, so a further key in the action, such as the preparatory calls,
  // would fail here.
  EXPECT_EQ(techlog["action"], (Value{{"mcp_id", "1d-er"},
                                      {"apply_tool", "apply_logcfg"},
                                      {"undo_tool", "revert_logcfg"},
                                      {"verify_tool", "find_1c_paths"}}));
  // The catalogue's check list appears in the form under the name verify, and a step without SQL
  // still yields three empty arrays rather than missing keys.
  EXPECT_EQ(techlog["commands"], (Value{{"apply", Value::array()}, {"undo", Value::array()}, {"verify", Value::array()}}));
  EXPECT_EQ(techlog["rights"]["asks_password"], false);
  EXPECT_EQ(techlog["item"], "techlog");
  EXPECT_EQ(techlog["what_changes"].size(), 3U);
  const Value access = step_window_form(*find_setup_step("query_store_access"));
  // An instruction step keeps the action key with a null value, so a reader of the form can test
  // the value without looking for the key first.
  EXPECT_TRUE(access["action"].is_null());
  EXPECT_EQ(access["item"], "query_store");
  EXPECT_EQ(access["commands"]["verify"], Value::array());
  // The count catches a field that is added to the form or dropped from it without a change here.
  EXPECT_EQ(access.size(), 11U);
}

// Callers can read a key without checking the type first: an array, a string and an object that
// lacks the key give the same null.
TEST(SetupCatalogue, MemberOfAnythingButAnObjectIsNull) {
  EXPECT_TRUE(member(Value::array({1}), "a").is_null());
  EXPECT_TRUE(member(Value("text"), "a").is_null());
  EXPECT_TRUE(member(Value{{"b", 1}}, "a").is_null());
  EXPECT_EQ(member(Value{{"a", 1}}, "a"), 1);
}

}  // namespace
}  // namespace qel_executor::setup
