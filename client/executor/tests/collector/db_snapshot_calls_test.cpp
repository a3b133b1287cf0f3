// The DBMS calls of the snapshot task through the real launcher and the
// fake MCP server: canned answers, answers flagged as errors, a server past
// the time limit, answers off the schema and profiles without a DBMS.
#include <gtest/gtest.h>

#include "async_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <map>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

namespace asio = boost::asio;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
using namespace std::chrono_literals;

// Wraps a value the way the fake server's script marks a structured tool answer.
Json structured(Json value) { return Json{{"structured", std::move(value)}}; }

// Keeps the real launcher but starts the fake MCP server in place of each program, with an
// in-memory client database, a fake clock and a timer moved by hand. A test stores its profile and
// scripts first, then runs the snapshot's coroutines on `io`.
struct Rig {
  Rig() {
    // The spawner captures its own pointer to the shared map, not the rig. Scripts added after
    // construction are seen, provided they are there before the server is launched.
    auto scripts = this->scripts;
    launcher.spawner = [scripts](launcher_ns::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> t) {
      const Json script = scripts->contains(plan.entry.id) ? scripts->at(plan.entry.id) : Json::object();
      plan.entry.program = qel_fakes::mcp_server::program_path();
      // The script reaches the child process through its environment, so changing it later does
      // not affect a server already started.
      plan.env.push_back(qel_fakes::mcp_server::script_env(script));
      return launcher_ns::launch(std::move(plan), std::move(t));
    };
    launcher.timer = timer;
    auto handle = qel_exec_core::db::open_in_memory();
    EXPECT_TRUE(handle.has_value());
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  }
  // Covers both ids that the tests script, so that a launched server is let go with its rig.
  ~Rig() {
    launcher.evict("1c-db-mssql");
    launcher.evict("1c-db-pg");
  }

  // A rig on which this is not called has no profile at all, a case `ProfilesWithoutADbms` uses.
  void profile(const Json& extra) { testing::commit_profile(io, *db, *clock, "tenant1", extra); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_task(io, std::move(task));
  }

  // Declared first and so destroyed last, after the launcher and the database.
  asio::io_context io;
  std::shared_ptr<std::map<std::string, Json>> scripts = std::make_shared<std::map<std::string, Json>>();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  launcher_ns::LocalMcpLauncher launcher =
      launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                std::make_shared<qel_keyring::testing::NoSecrets>());
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
};

// Stands in for the settings schema with a single rule: the answer must be an object with
// `cpu_count`. No text means accepted; a text becomes part of the snapshot's failure. The merge
// stores nothing.
class CpuCountSchema final : public SettingsSink {
 public:
  std::optional<std::string> check(const Json& answer) const override {
    if (answer.is_object() && answer.contains("cpu_count")) return std::nullopt;
    return "missing field `cpu_count`";
  }
  std::expected<Merged, std::string> merge(qel_metrics_store::MetricsStore&, const Json&, std::int64_t) override {
    return Merged{};
  }
};

// A complete enough profile for a snapshot: an unknown kind or an empty host would stop it before
// any call.
const Json kMssql{{"dbms_kind", "MS SQL Server"}, {"db_host", "sql1"}, {"db_name", "base"}};

Json extra_tools(std::initializer_list<std::string> names) {
  Json out = Json::array();
  for (const auto& n : names) out.push_back(Json{{"name", n}});
  return out;
}

McpDbSource source(Rig& rig, std::chrono::seconds limit = 60s) {
  return McpDbSource(rig.launcher, rig.db, std::make_shared<CpuCountSchema>(), limit);
}

// The failure of an activity snapshot whose first call answers `reply`.
std::string activity_failure(Rig& rig, const Json& reply) {
  (*rig.scripts)["1c-db-mssql"] = {{"extra_tools", extra_tools({"active_sessions", "blocking_sessions"})},
                                   {"tools", {{"active_sessions", reply}}}};
  auto src = source(rig);
  const auto answers = rig.run(src.activity_snapshot());
  // A success and a `NotConfigured` error both come back as "no failure", so a comparison in the
  // caller fails with a readable text.
  if (answers.has_value() || !std::holds_alternative<Failed>(answers.error())) return "no failure";
  return std::get<Failed>(answers.error()).text;
}

// Session 51 waits for a lock that session 50 holds. The title counts one active and one waiting
// session, and the details turn the 7000 ms wait into 7 seconds.
TEST(DbSnapshotCalls, SqlServerAnswersBecomeOneMoment) {
  Rig rig;
  rig.profile(kMssql);
  (*rig.scripts)["1c-db-mssql"] = {
      {"extra_tools", extra_tools({"active_sessions", "blocking_sessions"})},
      {"tools",
       {{"active_sessions", structured({{"sessions", Json::array({Json{{"session_id", 51}, {"command", "SELECT"}, {"wait_type", "LCK_M_S"}, {"wait_time_ms", 7000}}})}})},
        {"blocking_sessions", structured({{"blocks", Json::array({Json{{"blocking_session_id", 50}, {"blocked_session_id", 51}, {"wait_type", "LCK_M_S"}, {"wait_duration_ms", 7000}}})}})}}}};
  auto src = source(rig);
  const auto answers = rig.run(src.activity_snapshot());
  ASSERT_TRUE(answers.has_value());
  const auto m = activity_moment(*answers, std::nullopt, 10);
  EXPECT_EQ(m.title, "Снимок СУБД: 1 активных, 1 ждут блокировку");
  EXPECT_NE(m.details->find("  SPID 50 держит: 51 (LCK_M_S, 7 с)\n"), std::string::npos);
}

TEST(DbSnapshotCalls, AnAnswerFlaggedAsAnErrorFailsTheSnapshot) {
  // The tool's text counts also beside structured content.
  const Json beside_structured{
      {"result",
       {{"structuredContent", {{"sessions", Json::array()}}},
        {"content", Json::array({{{"type", "text"}, {"text", "permission denied on DMV"}}})},
        {"isError", true}}}};
  // The two replies flag the error differently, one by the script's shorthand and one by a raw
  // result with `isError`, and must give the same failure.
  for (const Json& reply : {Json{{"tool_error", "permission denied on DMV"}}, beside_structured}) {
    SCOPED_TRACE(reply.dump());
    qel_observability::testing::ScopedCapture logs;
    // A fresh rig per reply, because a running server keeps the script it was started with.
    Rig rig;
    rig.profile(kMssql);
    EXPECT_EQ(activity_failure(rig, reply), "active_sessions: permission denied on DMV");
    // The failure text is meant for people; the error code and server id are found only in this
    // debug event.
    const auto logged = logs->find(qel_observability::Level::Debug, "qel::collector::db::snapshot", "db tool call failed");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->field_text("error_code"), "tool_error");
    EXPECT_EQ(logged->field_text("mcp_id"), "1c-db-mssql");
  }
}

// Any entry the snapshot asks for is the stored DBMS password.
class StoredPassword final : public qel_keyring::SecretStore {
 public:
  explicit StoredPassword(std::string password) : password_(std::move(password)) {}
  std::string debug_text() const override { return "StoredPassword"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view, std::string_view, std::string_view) override { return {}; }
  // The arguments are ignored, so whatever alias the profile names leads to the same password.
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view, std::string_view) override { return password_; }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override { return true; }

 private:
  std::string password_;
};

// A driver quotes the stored password it was handed, in its failure and on
// its error stream: the snapshot's failure and the log keep its words
// without the password.
TEST(DbSnapshotCalls, AFailureQuotingThePasswordKeepsItOut) {
  // The quote mark is escaped in JSON, so an escaped copy of the password would differ from the
  // raw one. The check below therefore also looks for the plain beginning, "Pg-Stored-7x".
  const std::string password = "Pg-Stored-7x\"ж";
  // One reply fails as a tool error after writing to the error stream, the other as a protocol
  // error. In both, the fake server fills the placeholders with the secrets it was handed.
  const Json replies[] = {
      {{"quote_secrets", true}, {"tool_error", "login failed: {qel_secret_values}"}, {"before", {{{"stderr", "ERROR: {qel_secrets}"}}}}},
      {{"quote_secrets", true}, {"error", {{"code", -32000}, {"message", "login failed: {qel_secret_values}"}}}},
  };
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    qel_observability::testing::ScopedCapture logs;
    Rig rig;
    rig.launcher.secret_store = std::make_shared<StoredPassword>(password);
    Json profile = kMssql;
    // The alias is what makes the profile refer to a stored password; without it there would be
    // nothing to quote.
    profile["db_password_alias"] = "com.qel.tenant1.db-password::u";
    rig.profile(profile);
    const std::string text = activity_failure(rig, reply);
    // Looks for the masked message first, so the test cannot pass merely because the driver's
    // words were lost.
    EXPECT_NE(text.find("login failed: [скрыто: секрет]"), std::string::npos) << text;
    std::string logged;
    // Gathers the message and fields of every captured event, whichever component logged it, so a
    // leak outside the snapshot's own events is caught too.
    for (const auto& event : logs->events()) {
      logged += event.message + "\n";
      for (const auto& field : event.fields) logged += event.field_text(field.name).value_or("") + "\n";
    }
    for (const std::string& form : {std::string("Pg-Stored-7x"), password}) {
      EXPECT_EQ(text.find(form), std::string::npos) << text;
      EXPECT_EQ(logged.find(form), std::string::npos) << logged;
    }
  }
}

// The first call answers properly and the second fails. The whole snapshot must then be an error
// and not a moment built from half the data.
TEST(DbSnapshotCalls, AFailedSecondCallDropsTheFirstAnswer) {
  Rig rig;
  rig.profile(kMssql);
  (*rig.scripts)["1c-db-mssql"] = {
      {"extra_tools", extra_tools({"active_sessions", "blocking_sessions"})},
      {"tools", {{"active_sessions", structured({{"sessions", Json::array()}})},
                 {"blocking_sessions", {{"error", {{"code", -32000}, {"message", "boom"}}}}}}}};
  auto src = source(rig);
  const auto answers = rig.run(src.activity_snapshot());
  ASSERT_FALSE(answers.has_value());
  // Only the beginning is compared: it names the call that failed, while the rest is the
  // launcher's wording.
  EXPECT_TRUE(std::get<Failed>(answers.error()).text.starts_with("blocking_sessions: "));
}

TEST(DbSnapshotCalls, AServerPastTheLimitTimesOut) {
  qel_observability::testing::ScopedCapture logs;
  Rig rig;
  rig.profile(kMssql);
  (*rig.scripts)["1c-db-mssql"] = {{"extra_tools", extra_tools({"active_sessions"})}, {"tools", {{"active_sessions", {{"silent", true}}}}}};
  auto src = source(rig, 10s);  // inside the server's own call limit
  // Launches the server ahead of time, so the snapshot below meets a running one and the timers
  // counted in the loop belong to its own call.
  ASSERT_TRUE(rig.run(call_db_tool(rig.launcher, DbmsKind::Mssql, "test.connect_mssql", Json::object(), kMssql, 60s)));
  // The outer optional stays empty until the coroutine ends, which is what the second loop waits
  // for.
  std::optional<std::expected<ActivityAnswers, DbSnapshotError>> answers;
  asio::co_spawn(rig.io, [&]() -> asio::awaitable<void> { answers = co_await src.activity_snapshot(); }, asio::detached);
  // The launcher's own call time-out and the 10 s limit wait on the timer.
  while (rig.timer->waiting() != 2) {
    // An `io_context` that has run out of work stays stopped, and `run_one` would then return at
    // once; the restart lets the loop go on.
    rig.io.restart();
    rig.io.run_one();
  }
  // Exactly the source's limit, so it is this limit that expires and gives the text with 10
  // seconds.
  rig.timer->advance(10s);
  while (!answers) {
    rig.io.restart();
    rig.io.run_one();
  }
  ASSERT_FALSE(answers->has_value());
  EXPECT_EQ(std::get<Failed>(answers->error()).text, "active_sessions: переходник не ответил за 10 с");
  const auto logged = logs->find(qel_observability::Level::Debug, "qel::collector::db::snapshot", "db tool call timed out");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->field_text("timeout_s"), "10");
}

// The tool call itself succeeds here. The failure comes from the sink's check, whose text is
// appended after the tool's name.
TEST(DbSnapshotCalls, SettingsOffTheSchemaFail) {
  Rig rig;
  rig.profile(kMssql);
  (*rig.scripts)["1c-db-mssql"] = {{"extra_tools", extra_tools({"server_settings"})},
                                   {"tools", {{"server_settings", structured({{"settings", Json::array()}})}}}};
  auto src = source(rig);
  const auto answer = rig.run(src.server_settings());
  ASSERT_TRUE(std::holds_alternative<DbSnapshotError>(answer));
  EXPECT_EQ(std::get<Failed>(std::get<DbSnapshotError>(answer)).text,
            "server_settings: ответ не по схеме: missing field `cpu_count`");
}

// One tool supplies the whole snapshot, so the second answer stays empty. Asking for settings
// gives `NotSqlServer`, a result of its own and not an error.
TEST(DbSnapshotCalls, PostgresMakesOneCallAndNoSettings) {
  Rig rig;
  rig.profile(Json{{"dbms_kind", "PostgreSQL"}, {"db_host", "pg1"}});
  (*rig.scripts)["1c-db-pg"] = {
      {"extra_tools", extra_tools({"activity_snapshot"})},
      {"tools", {{"activity_snapshot", structured({{"sessions", Json::array({Json{{"pid", 3}, {"state", "active"}, {"query_age_s", 2}}})}})}}}};
  auto src = source(rig);
  const auto answers = rig.run(src.activity_snapshot());
  ASSERT_TRUE(answers.has_value());
  EXPECT_FALSE(answers->second);
  EXPECT_EQ(activity_moment(*answers, std::nullopt, 1).source, "postgres");
  EXPECT_TRUE(std::holds_alternative<NotSqlServer>(rig.run(src.server_settings())));
}

TEST(DbSnapshotCalls, ProfilesWithoutADbms) {
  struct Case {
    std::optional<Json> extra;
    std::string why;
  };
  // A missing kind and an unsupported one give the same text. The last case uses a valid kind,
  // "pg", so that the check of the empty host is reached.
  for (const Case& c : {Case{std::nullopt, "профиль среды не настроен"}, Case{Json{{"db_host", "h"}}, "вид СУБД не указан"},
                        Case{Json{{"dbms_kind", "Oracle"}, {"db_host", "h"}}, "вид СУБД не указан"},
                        Case{Json{{"dbms_kind", "pg"}, {"db_host", ""}}, "адрес сервера СУБД не указан"}}) {
    Rig rig;
    if (c.extra) rig.profile(*c.extra);
    auto src = source(rig);
    const auto answers = rig.run(src.activity_snapshot());
    ASSERT_FALSE(answers.has_value());
    // `std::get` throws if the error is a `Failed`, so this line also proves that the case counts
    // as not configured and not as a failed call.
    EXPECT_EQ(std::get<NotConfigured>(answers.error()).text, c.why);
  }
}

}  // namespace
}  // namespace qel_executor::collector::db_snapshot
