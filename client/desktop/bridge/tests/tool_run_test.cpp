/*
 * Checks which server ids count as tied to an infobase, and what is left in the registry and the
 * stored settings once one infobase is forgotten. The second test keeps its own pointer to the
 * registry it hands to the launcher, so its lookups see what the state removed.
 */
#include <gtest/gtest.h>

#include "qel_desktop/bridge/tool_run.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_exec_core::mcp_host::McpError;

// Gives a registry key a non-null adapter to find; its answers are empty and it asks for no
// confirmation.
class IdleAdapter final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  boost::asio::awaitable<std::expected<Json, McpError>> call_tool(std::string, Json) override { co_return Json(); }
  boost::asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string, Json, Json) override {
    co_return Json();
  }
  boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string) override {
    co_return std::nullopt;
  }
};

TEST(ToolRunTest, OnlyTheThreeInfobaseServersAreBound) {
  for (const std::string id : {"1c-db-pg", "1c-db-mssql", "1c-eventlog"}) EXPECT_TRUE(is_infobase_bound(id)) << id;
  // The last id differs from a bound one only in letter case, so the match must be case-sensitive.
  for (const std::string id : {"1c-rac", "1c-techlog", "qel-metrics", "1C-DB-PG"}) EXPECT_FALSE(is_infobase_bound(id)) << id;
}

TEST(ToolRunTest, AnEndedInfobaseTakesItsProcessesAndSettingsWithIt) {
  auto registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>();
  // The part after the @ names the infobase; a key without one belongs to none and must survive.
  for (const std::string key : {"1c-db-pg@buh", "1c-eventlog@buh", "1c-db-pg@zup", "1c-rac"}) {
    registry->register_in_process(key, std::make_shared<IdleAdapter>());
  }
  ToolRunState state(qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(registry, nullptr),
                     std::make_shared<SessionTables>(), nullptr, nullptr);
  state.settings.remember(state.launcher.with_scope("buh"), "1c-db-pg", "buh", Json::object());
  state.settings.remember(state.launcher.with_scope("zup"), "1c-db-pg", "zup", Json::object());

  state.forget_infobase("buh");

  EXPECT_EQ(registry->lookup_server("1c-db-pg@buh"), nullptr);
  EXPECT_EQ(registry->lookup_server("1c-eventlog@buh"), nullptr);
  EXPECT_NE(registry->lookup_server("1c-db-pg@zup"), nullptr);
  EXPECT_NE(registry->lookup_server("1c-rac"), nullptr);
  // Two scopes were remembered, so forgetting one leaves a single entry.
  EXPECT_EQ(state.settings.size(), 1u);
}

}  // namespace
}  // namespace qel_desktop::bridge
