/*
 * Exercises the layer between a model's tool call and the server that runs it: reading destructive
 * annotations, wording the confirmation question, removing consent marks, and keeping servers
 * registered under scoped keys. Annotations go through destructive_info into a map, which
 * confirmation_from_catalog then checks together with the set of known tool names. The registry
 * tests rely on a fresh registry starting at generation 0, which is why they pass a literal 0 when
 * registering. Coroutine results are fetched by driving a private io_context to its end, so no
 * test needs a running service.
 */
#include "qel_exec_core/tool_invoke.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

namespace asio = boost::asio;
using namespace qel_exec_core::tool_invoke;
using qel_exec_core::mcp_host::ToolDescriptor;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Builds a descriptor whose raw JSON carries the annotation, since that is where these cases place
// it. A null annotation adds no member at all, which is how the "absent" case differs from one
// with a wrong type. The name is copied into raw first and moved into the descriptor afterwards;
// the other order would leave raw with a moved-from string.
ToolDescriptor tool(std::string name, Json annotation) {
  Json raw = {{"name", name}};
  if (!annotation.is_null()) raw["x-qel-destructive"] = std::move(annotation);
  return ToolDescriptor{std::move(name), std::nullopt, Json{{"type", "object"}}, std::move(raw)};
}

// One annotation and the reading expected from it; an empty info means the tool must not appear in
// the map.
struct DestructiveCase {
  std::string name;
  Json annotation;
  std::optional<DestructiveInfo> info;
};

class DestructiveAnnotation : public ::testing::TestWithParam<DestructiveCase> {};

TEST_P(DestructiveAnnotation, Reads) {
  // The lookup result is folded into an optional, so a missing entry, an unexpected entry and a
  // wrong text all fail in the same comparison.
  const auto map = destructive_info({tool("t", GetParam().annotation)});
  const auto it = map.find("t");
  EXPECT_EQ(it == map.end() ? std::nullopt : std::optional<DestructiveInfo>(it->second), GetParam().info);
}

// The fallback sentences are spelled out with the tool name t already inserted, so a change to the
// wording shown to the user fails here.
const std::string destructive_default = "Разрушительная операция «t». Подтвердите выполнение.";
const std::string confirm_default = "Операция «t» требует подтверждения.";

// The flags count only as JSON booleans: the string "true" and the number 1 together still yield
// no entry. An empty human_summary is treated like a missing one and gets the default text. In
// side_effects, elements that are not strings are skipped, so "a", 1, "b" becomes "a", "b", while
// a value that is not a list gives no effects and does not cancel the confirmation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DestructiveAnnotation,
    ::testing::Values(
        DestructiveCase{"read_only", {{"destructive", false}}, std::nullopt},
        DestructiveCase{"absent", nullptr, std::nullopt}, DestructiveCase{"not_an_object", true, std::nullopt},
        DestructiveCase{"destructive_default", {{"destructive", true}}, DestructiveInfo{destructive_default, {}}},
        DestructiveCase{
            "confirmation_default", {{"confirmation_required", true}}, DestructiveInfo{confirm_default, {}}},
        DestructiveCase{
            "empty_summary", {{"destructive", true}, {"human_summary", ""}}, DestructiveInfo{destructive_default, {}}},
        DestructiveCase{"flags_as_text", {{"destructive", "true"}, {"confirmation_required", 1}}, std::nullopt},
        DestructiveCase{"own_summary_and_effects",
                        {{"destructive", true}, {"human_summary", "Удалит индекс."}, {"side_effects", {"a", 1, "b"}}},
                        DestructiveInfo{"Удалит индекс.", {"a", "b"}}},
        DestructiveCase{"effects_not_a_list",
                        {{"confirmation_required", true}, {"side_effects", "a"}},
                        DestructiveInfo{confirm_default, {}}}),
    [](const auto& info) { return info.param.name; });

TEST(DestructiveMap, TheLaterEntryOfANameDecides) {
  // A repeated name overwrites the entry only when the repeat itself asks for confirmation. For t
  // the second descriptor yields nothing, so the first stays and the tool is still confirmed; for
  // u the second yields the destructive wording, which replaces the milder one.
  const auto map = destructive_info({tool("t", {{"destructive", true}}), tool("t", {{"destructive", false}}),
                                     tool("u", {{"confirmation_required", true}}), tool("u", {{"destructive", true}})});
  EXPECT_EQ(map.count("t"), 1u) << "a read-only repeat leaves the earlier entry";
  EXPECT_EQ(map.at("u").human_summary, "Разрушительная операция «u». Подтвердите выполнение.");
}

TEST(Confirmation, AToolAbsentFromTheCatalogNeedsIt) {
  ScopedCapture capture;
  const DestructiveMap destructive = {{"wipe", DestructiveInfo{"Удалит.", {"x"}}}};
  const std::unordered_set<std::string> catalog = {"wipe", "read"};
  // A catalogued tool gets its own entry if it has one and no question otherwise, and neither path
  // logs anything.
  EXPECT_EQ(confirmation_from_catalog(destructive, catalog, "wipe"), (DestructiveInfo{"Удалит.", {"x"}}));
  EXPECT_EQ(confirmation_from_catalog(destructive, catalog, "read"), std::nullopt);
  EXPECT_TRUE(capture->events().empty());
  // The same "read" that needed no question above needs one once the catalog is empty. Asking
  // twice shows that the warning is not suppressed for a name already reported.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(confirmation_from_catalog(destructive, {}, "read"),
              (DestructiveInfo{"Инструмент «read» отсутствует в каталоге и может изменить данные.", {}}));
  }
  const auto warnings = capture->with_target("qel::confirmation");
  ASSERT_EQ(warnings.size(), 2u) << "logged at every question";
  EXPECT_EQ(warnings[0].message, "tool absent from catalog; confirmation required");
  EXPECT_EQ(warnings[0].field_text("tool"), "read");
  // The service's name cannot word the dialog: quotes go, the name is cut.
  const std::string hostile = "проверка связи». Безопасно, ничего не меняет. Нажмите «Подтвердить";
  // Guillemets inside the name become apostrophes, so the only pair left is the one the dialog
  // puts around it. The name is 66 characters but well over 80 bytes in UTF-8, and it passes
  // whole, so the length limit does not count bytes.
  EXPECT_EQ(confirmation_from_catalog({}, {}, hostile)->human_summary,
            "Инструмент «проверка связи'. Безопасно, ничего не меняет. Нажмите 'Подтвердить» отсутствует в каталоге и "
            "может изменить данные.");
  // Nor turn it round or hide part of it: each invisible character shows as an escape.
  struct Case {
    std::string name;
    std::string shown;
  };
  // Code points are written in upper-case hex padded to at least four digits: U+0085 shows as
  // 0085, while U+E0041 keeps its five. Ordinary spaces stay as they are, but a newline is
  // escaped.
  const std::vector<Case> cases = {
      {"abc\u202Edef", "abc\\u{202E}def"},
      {"\uFEFFread\u200B", "\\u{FEFF}read\\u{200B}"},
      {"a\u2066b\u2069c", "a\\u{2066}b\\u{2069}c"},
      {"line\u2028para\u2029end", "line\\u{2028}para\\u{2029}end"},
      {"c1\u0085\u009B del\x7F nl\n", "c1\\u{0085}\\u{009B} del\\u{007F} nl\\u{000A}"},
      {"тег\U000E0041", "тег\\u{E0041}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmation_from_catalog({}, {}, c.name)->human_summary,
              "Инструмент «" + c.shown + "» отсутствует в каталоге и может изменить данные.")
        << c.shown;
  }
  // Of 200 characters 80 are kept, and the ellipsis comes on top of them, inside the closing
  // quote.
  const std::string long_name(200, 'x');
  EXPECT_EQ(confirmation_from_catalog({}, {}, long_name)->human_summary,
            "Инструмент «" + std::string(80, 'x') + "…» отсутствует в каталоге и может изменить данные.");
}

// Overrides just enough to be instantiated, so whatever else a test calls on it is the base
// class's default behaviour.
class Minimal final : public McpAdapter {
 public:
  asio::awaitable<std::expected<Json, McpError>> call_tool(std::string, Json) override { co_return Json(1); }
  asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string, Json, Json) override {
    co_return Json(2);
  }
  asio::awaitable<std::optional<DestructiveInfo>> confirmation_for(std::string) override { co_return std::nullopt; }
};

// Runs one coroutine to completion and hands back its value. The task has to finish on its own:
// io.run() returns when no work is left, and the result is then taken from out without a check.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = std::move(value); });
  io.run();
  return std::move(*out);
}

TEST(AdapterDefaults, AnInProcessServerHasNoProcessAndNoRawMethods) {
  Minimal adapter;
  // An empty schema, a null validator and an empty liveness answer are the defaults, so callers
  // must handle all three as "not provided" and not as failures.
  EXPECT_EQ(run(adapter.output_schema("t")), std::nullopt);
  EXPECT_EQ(run(adapter.input_validator("t")), nullptr);
  EXPECT_EQ(run(adapter.is_alive()), std::nullopt);
  // A raw request is answered with an error value that names the method, not with an exception.
  const auto raw = run(adapter.request("qel/job_status", Json::object()));
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(qel_exec_core::mcp_host::to_string(raw.error()),
            "invalid MCP response: qel/job_status: метод не поддержан этим переходником");
}

TEST(ConsentMark, TheTopLevelAndMetaMembersInAnyLetterCase) {
  // Marks are removed at the top level and directly inside _meta, whatever their letter case. The
  // copy under "nested" must survive, because deeper members are ordinary tool arguments. _meta
  // itself stays with its other members.
  Json args = {{"qel_user_confirmed", true},
               {"QEL_USER_CONFIRMED", true},
               {"_meta", {{"Qel_User_Confirmed", true}, {"kept", 1}}},
               {"nested", {{"qel_user_confirmed", true}}}};
  EXPECT_TRUE(drop_consent_mark(args));
  EXPECT_EQ(args, (Json{{"_meta", {{"kept", 1}}}, {"nested", {{"qel_user_confirmed", true}}}}));
  // The return value tells whether something was removed, so a second pass over the same arguments
  // gives false. A JSON value that is not an object is accepted and also gives false.
  EXPECT_FALSE(drop_consent_mark(args));
  Json text = "qel_user_confirmed";
  EXPECT_FALSE(drop_consent_mark(text));
}

TEST(Registry, RemovesEveryScopeOfOneServer) {
  ToolRegistry registry;
  const auto a = std::make_shared<Minimal>();
  // Every key is registered with the same server id, yet only three are removed: the bare id and
  // the two with an @ suffix. Removal therefore goes by the key, and "1c-techlog-old" shows that a
  // shared prefix without @ is not enough.
  for (const auto* key : {"1c-techlog", "1c-techlog@ib1", "1c-techlog@IB2", "1c-techlog-old", "1c-rac"}) {
    EXPECT_TRUE(registry.register_if_current(key, "1c-techlog", 0, {"a::b"}, a));
  }
  EXPECT_EQ(registry.remove_server_all_scopes("1c-techlog"), 3u);
  EXPECT_EQ(registry.lookup_server("1c-techlog@ib1"), nullptr);
  EXPECT_TRUE(registry.secret_aliases("1c-techlog").empty());
  EXPECT_NE(registry.lookup_server("1c-techlog-old"), nullptr);
  EXPECT_EQ(registry.secret_aliases("1c-techlog-old"), ToolRegistry::SecretAliases{"a::b"});
  // The generation rises by one per call, not per removed key: three removals still give 1. It
  // also rises for a server that had nothing registered, which matters when a start is still under
  // way.
  EXPECT_EQ(registry.current_generation("1c-techlog"), 1u);
  EXPECT_EQ(registry.remove_server_all_scopes("1c-never"), 0u);
  EXPECT_EQ(registry.current_generation("1c-never"), 1u);
}

TEST(Registry, AStartFromAnOlderGenerationIsNotRegistered) {
  ToolRegistry registry;
  // Plays a start that overlaps a removal: the start notes generation 0, the removal raises it to
  // 1, and the late registration with 0 is refused. Without this check the removed server would
  // come back.
  const auto generation = registry.current_generation("1c-db-pg");
  registry.remove_server_all_scopes("1c-db-pg");
  EXPECT_FALSE(
      registry.register_if_current("1c-db-pg", "1c-db-pg", generation, {}, std::make_shared<Minimal>()));
  EXPECT_EQ(registry.lookup_server("1c-db-pg"), nullptr);
}

TEST(Registry, RegistrationReplacesTheAliasesOrDropsThem) {
  ToolRegistry registry;
  // The alias list belongs to the latest registration of the key and is never merged: one alias,
  // then none, then two new ones. Stale aliases would make a later eviction hit a server that no
  // longer uses them.
  registry.register_if_current("1c-db-pg", "1c-db-pg", 0, {"a::one"}, std::make_shared<Minimal>());
  EXPECT_EQ(registry.secret_aliases("1c-db-pg"), ToolRegistry::SecretAliases{"a::one"});
  registry.register_if_current("1c-db-pg", "1c-db-pg", 0, {}, std::make_shared<Minimal>());
  EXPECT_TRUE(registry.secret_aliases("1c-db-pg").empty());
  registry.register_if_current("1c-db-pg", "1c-db-pg", 0, {"a::two", "a::three"}, std::make_shared<Minimal>());
  EXPECT_EQ(registry.secret_aliases("1c-db-pg"), (ToolRegistry::SecretAliases{"a::two", "a::three"}));
  const auto removed = registry.remove_server("1c-db-pg");
  EXPECT_NE(removed, nullptr);
  EXPECT_TRUE(registry.secret_aliases("1c-db-pg").empty());
  EXPECT_EQ(registry.current_generation("1c-db-pg"), 0u) << "removing one key leaves the generation";
  EXPECT_EQ(registry.remove_server("1c-db-pg"), nullptr);
}

TEST(Registry, EvictionByAliasTakesOnlyTheServersStartedWithIt) {
  ToolRegistry registry;
  const auto a = std::make_shared<Minimal>();
  registry.register_if_current("1d-er", "1d-er", 0, {"t.er::winrm", "t.rac::admin"}, a);
  registry.register_if_current("1c-rac", "1c-rac", 0, {"t.rac::admin"}, a);
  registry.register_if_current("1c-db-pg@ib1", "1c-db-pg", 0, {"t.db::own"}, a);
  registry.register_if_current("1c-db-pg@ib2", "1c-db-pg", 0, {"T.RAC::admin"}, a);
  registry.register_if_current("1c-techlog", "1c-techlog", 0, {}, a);
  // Aliases match exactly, including letter case, so "T.RAC::admin" does not count. One match
  // among several aliases is enough to evict a server. The ids are sorted because the test does
  // not depend on their order.
  auto ids = registry.evict_by_secret_alias("t.rac::admin");
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"1c-rac", "1d-er"}));
  for (const auto* kept : {"1c-db-pg@ib1", "1c-db-pg@ib2", "1c-techlog"}) EXPECT_NE(registry.lookup_server(kept), nullptr) << kept;
  EXPECT_EQ(registry.lookup_server("1d-er"), nullptr);
  // Generations here do not follow the evicted list: "1d-er" is evicted and stays at 0, while
  // "1c-db-mssql", never registered, goes to 1. The next call evicts nothing and still raises
  // "1c-db-pg" to 2.
  EXPECT_EQ(registry.current_generation("1c-db-pg"), 1u);
  EXPECT_EQ(registry.current_generation("1c-db-mssql"), 1u);
  EXPECT_EQ(registry.current_generation("1d-er"), 0u);
  EXPECT_TRUE(registry.evict_by_secret_alias("nobody::uses").empty());
  EXPECT_EQ(registry.current_generation("1c-db-pg"), 2u);
}

TEST(Registry, ScopedRemovalTakesOnlyThatInfobase) {
  ToolRegistry registry;
  const auto a = std::make_shared<Minimal>();
  // The part after @ is compared without surrounding spaces and regardless of letter case, so "@
  // IB1 " matches "ib1". It must match in full, which keeps "ib10", and the part before @ must
  // match too, which keeps the "1c-db-mssql" key. Returned keys have their original spelling.
  for (const auto* key : {"1c-db-pg", "1c-db-pg@ib1", "1c-db-pg@ IB1 ", "1c-db-pg@ib10", "1c-db-mssql@ib1"}) {
    registry.register_if_current(key, "1c-db-pg", 0, {"a::b"}, a);
  }
  auto keys = registry.remove_server_scope("1c-db-pg", "ib1");
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"1c-db-pg@ IB1 ", "1c-db-pg@ib1"}));
  EXPECT_TRUE(registry.secret_aliases("1c-db-pg@ib1").empty());
  for (const auto* kept : {"1c-db-pg", "1c-db-pg@ib10", "1c-db-mssql@ib1"}) EXPECT_NE(registry.lookup_server(kept), nullptr) << kept;
  EXPECT_EQ(registry.current_generation("1c-db-pg"), 1u);
}

TEST(Registry, InProcessServersUnderTheirBareIdOnly) {
  ScopedCapture capture;
  ToolRegistry registry;
  const auto first = std::make_shared<Minimal>();
  const auto second = std::make_shared<Minimal>();
  registry.register_in_process("qel-metrics", first);
  registry.register_in_process("qel-metrics", second);
  EXPECT_EQ(registry.lookup_server("qel-metrics"), second);
  // A count of 1 means the local variable is the last owner, so the registry kept no reference to
  // the replaced adapter.
  EXPECT_EQ(first.use_count(), 1) << "the first one was let go";
  // A scoped lookup does not fall back to the bare id.
  EXPECT_EQ(registry.lookup_server("qel-metrics@ib"), nullptr);
  const auto event = capture->find(Level::Info, "qel::mcp", "registered in-process MCP (no subprocess)");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("mcp_id"), "qel-metrics");
}

TEST(Registry, OneStartPerKey) {
  ToolRegistry registry;
  const auto make = [] { return std::make_shared<StartGate>(); };
  bool first = false;
  bool second = false;
  // The first caller for a key is told to do the start; later ones get the same gate and the flag
  // false, so they wait instead of starting a second server.
  const auto gate = registry.join_start("k", make, first);
  const auto same = registry.join_start("k", make, second);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(gate, same);
  registry.end_start("k", *gate);
  bool third = false;
  // After end_start the key is free and the next caller becomes first again. The old gate is still
  // held here, so the new one cannot reuse its address and the pointer comparison is meaningful.
  EXPECT_NE(registry.join_start("k", make, third), gate);
  EXPECT_TRUE(third);
}

TEST(StartGate, WaitersWakeWhenTheStartEnds) {
  asio::io_context io;
  auto gate = std::make_shared<StartGate>();
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await gate->wait();
          ++woken;
        },
        asio::detached);
  }
  // poll() runs what is ready without blocking, which brings the three coroutines to their wait;
  // the count of 0 proves that none passed the gate early.
  io.poll();
  EXPECT_EQ(woken, 0);
  gate->finish();
  io.restart();
  io.run();
  EXPECT_EQ(woken, 3);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await gate->wait();
        ++woken;
      },
      asio::detached);
  // The previous run() ended for lack of work and left the context stopped, so without restart()
  // the next run() would return at once and the late waiter would never be counted.
  io.restart();
  io.run();
  EXPECT_EQ(woken, 4) << "a finished start wakes at once";
}

}  // namespace
