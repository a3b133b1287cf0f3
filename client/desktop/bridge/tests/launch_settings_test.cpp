/*
 * Checks the settings document built for a local MCP server from the tenant, the profile's extra
 * settings and the chosen infobase, and what happens when that document changes.
 * RememberedSettings keeps the last document per server and infobase; when a different one comes,
 * the process cached in the registry under "server@infobase" is evicted, so the next call cannot
 * reuse one started with old settings. Documents are compared by json_equal, which is strict about
 * number kinds.
 */
#include <gtest/gtest.h>

#include "qel_desktop/bridge/launch_settings.hpp"

namespace qel_desktop::bridge::launch_settings {
namespace {

Json extra_with(Json infobases) {
  return {{"infobases", std::move(infobases)}, {"db_host", "srv-db"}, {"dbms_kind", "postgres"}, {"db_port", 5432}};
}

TEST(LaunchSettingsTest, TheInfobaseIsChosenWithoutAsciiCaseAndFirstMatchWins) {
  // Only ASCII letters fold. "BUH-ИБ" meets "Buh-ИБ" because its Cyrillic part is identical, while
  // "buh-Иб" differs from the first two entries in the case of a Cyrillic letter and reaches the
  // third.
  const Json extra = extra_with(Json::array({{{"id", "Buh-ИБ"}, {"db_name", "first"}},
                                             {{"id", "buh-иб"}, {"db_name", "second"}},
                                             {{"id", "buh-Иб"}, {"db_name", "cyrillic"}}}));
  EXPECT_EQ(mcp_launch_config("t", extra, "BUH-ИБ").at("db_name"), "first");
  EXPECT_EQ(mcp_launch_config("t", extra, "buh-Иб").at("db_name"), "cyrillic");
  // An unknown infobase still gives the full set of 19 members: its own are null, and the shared
  // ones keep the profile's values.
  const Json none = mcp_launch_config("t", extra, "zup");
  EXPECT_EQ(none.size(), 19u);
  EXPECT_TRUE(none.at("db_name").is_null());
  EXPECT_EQ(none.at("db_host"), "srv-db");
  EXPECT_EQ(none.at("tenant_id"), "t");
}

TEST(LaunchSettingsTest, BasePrefixedMembersAreTheInfobasesOwn) {
  const Json extra = extra_with(Json::array({{{"id", "buh"}, {"db_port", 1433}, {"db_user_alias", "own"}}}));
  // Both levels set db_port: the infobase's 1433 goes to base_db_port, and the profile's 5432
  // stays in db_port. An alias given by the infobase alone does not fill the shared member.
  const Json document = mcp_launch_config("t", extra, "buh");
  EXPECT_EQ(document.at("base_db_port"), 1433);
  EXPECT_EQ(document.at("db_port"), 5432);
  EXPECT_EQ(document.at("base_db_user_alias"), "own");
  EXPECT_TRUE(document.at("db_user_alias").is_null());
  // Settings that are not an object are read as having no members and cause no failure.
  const Json not_object = mcp_launch_config("t", Json::array(), "buh");
  for (auto it = not_object.begin(); it != not_object.end(); ++it) {
    if (it.key() != "tenant_id") {
      EXPECT_TRUE(it->is_null()) << it.key();
    }
  }
}

TEST(LaunchSettingsTest, EqualityKeepsNumberKinds) {
  // An integer and a float of equal value count as different, so a port rewritten from 1433 to
  // 1433.0 is a changed document.
  EXPECT_FALSE(json_equal(Json(1433), Json(1433.0)));
  EXPECT_FALSE(json_equal(Json(1433), Json("1433")));
  EXPECT_TRUE(json_equal(Json(1433), Json::parse("1433")));
  EXPECT_TRUE(json_equal(Json{{"a", {1, 2.5}}}, Json::parse(R"({"a":[1,2.5]})")));
  EXPECT_FALSE(json_equal(Json{{"a", {1, 2}}}, Json{{"a", {2, 1}}}));
}

// The registry needs an adapter to hold; the test looks only at whether it is still registered, so
// the answers are empty.
class IdleAdapter final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> call_tool(std::string, Json) override {
    co_return Json::object();
  }
  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> call_tool_with_meta(std::string, Json,
                                                                                                  Json) override {
    co_return Json::object();
  }
  boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string) override {
    co_return std::nullopt;
  }
};

TEST(LaunchSettingsTest, AChangedDocumentEvictsTheScopedProcess) {
  auto registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>();
  const auto cached = [&] { return registry->lookup_server("1c-db-pg@buh") != nullptr; };
  registry->register_in_process("1c-db-pg@buh", std::make_shared<IdleAdapter>());
  const LocalMcpLauncher scoped =
      qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(registry, nullptr).with_scope("buh");
  RememberedSettings settings;
  const Json first = mcp_launch_config("t", extra_with(Json::array({{{"id", "buh"}, {"db_port", 1433}}})), "buh");
  const Json same = first;
  // Differs from the first document in nothing but the number kind of the port.
  const Json changed = mcp_launch_config("t", extra_with(Json::array({{{"id", "buh"}, {"db_port", 1433.0}}})), "buh");
  // The first document has nothing to differ from, and an equal one changes nothing, so both calls
  // return false and the adapter stays.
  EXPECT_FALSE(settings.remember(scoped, "1c-db-pg", "buh", first));
  EXPECT_FALSE(settings.remember(scoped, "1c-db-pg", "buh", same));
  EXPECT_TRUE(cached());
  EXPECT_TRUE(settings.remember(scoped, "1c-db-pg", "buh", changed));
  EXPECT_FALSE(cached());
  // The adapter is already gone, yet the answer is true: it reports a changed document, not a
  // removed process.
  EXPECT_TRUE(settings.remember(scoped, "1c-db-pg", "buh", mcp_launch_config("other-tenant", Json::object(), "buh")));
  // Another server on the same infobase has its own entry, so this is a first document again.
  // Forgetting the infobase then drops the entries of both servers.
  EXPECT_FALSE(settings.remember(scoped, "1c-eventlog", "buh", first));
  settings.forget_infobase("buh");
  EXPECT_EQ(settings.size(), 0u);
}

}  // namespace
}  // namespace qel_desktop::bridge::launch_settings
