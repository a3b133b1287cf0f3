// qel/db.check_password against a real PostgreSQL on loopback, signed in to
// by the fake 1c-db-pg, and over a scripted probe for what PostgreSQL
// cannot show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>

#include "collector_db_pg_fixture.hpp"
#include "commands/harness.hpp"
#include "commands/scripted_probe.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

using qel_exec_history::collector::db::testing::PgServer;

constexpr std::string_view kRole = "qel_checker";
// Both passwords contain Pl4nted and neither contains the other, so a search for one cannot match
// the other by accident.
constexpr std::string_view kRight = "Right-Pl4nted-pw";
constexpr std::string_view kWrong = "Wrong-Pl4nted-pw";

// The port is a parameter because that of the shared server is known only at run time.
Value pg_profile(std::uint16_t port) {
  return {{"dbms_kind", "PostgreSQL"}, {"db_host", "127.0.0.1"}, {"db_port", port}, {"db_name", "postgres"}, {"db_user_alias", kRole}};
}

// A file that cannot be opened gives an empty string, not an error. The caller's count of journal
// calls is what turns a missing journal into a failure.
std::string read_all(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

class DbPasswordCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before register_table(), so that the command is registered with this factory. The limit
    // chosen by the command is passed on to the probe.
    h.context.probes = [this](std::chrono::nanoseconds limit) {
      auto probe = std::make_shared<mcp::LocalMcpProbe>(limit);
      // A real process ends in real time.
      probe->timer = std::make_shared<qel_exec_proto::SteadyTimer>();
      // Tells the fake server to make a real PostgreSQL connection when test.connect_db is called,
      // and to write the messages it sees to a journal in the temporary directory.
      const Value script{{"tools", {{"test.connect_db", {{"pg_connect", true}}}}}, {"journal", (dir.path() / "journal").string()}};
      probe->overrides["1c-db-pg"] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
      return std::shared_ptr<const mcp::McpProbe>(probe);
    };
    h.register_table();
  }

  // A rejected password is still a normal reply with a verdict; an IPC error is kept for malformed
  // requests.
  Value check(std::string_view password) {
    return reply_of(h.send("qel/db.check_password", {{"password", password}})).payload;
  }

  // Declared before the harness and so destroyed after it, which keeps the journal's directory in
  // place while the harness is torn down.
  qel_platform::testing::TempDir dir;
  Harness h;
};

TEST_F(DbPasswordCheck, PostgreSqlItselfAcceptsAndRefuses) {
  auto& pg = PgServer::shared();
  ASSERT_TRUE(pg.running());
  ASSERT_TRUE(pg.add_password_role(std::string(kRole), std::string(kRight)));
  h.put_profile(pg_profile(pg.port()));

  EXPECT_EQ(check(kRight), (Value{{"verdict", "ok"}, {"detail", nullptr}}));
  const Value refused = check(kWrong);
  EXPECT_EQ(refused["verdict"], "rejected");
  EXPECT_THAT(refused["detail"].get<std::string>(), ::testing::HasSubstr("password authentication failed"));

  // With the server down the password can be neither accepted nor rejected, so the verdict must be
  // unverified. The server is shared, so it is started again before the verdict is checked.
  ASSERT_TRUE(pg.stop());
  const Value silent = check(kRight);
  ASSERT_TRUE(pg.start());
  EXPECT_EQ(silent["verdict"], "unverified");

  // The password went only to the server's secrets, never into a call, a
  // log line or an answer.
  std::istringstream journal(read_all(dir.path() / "journal"));
  // Counting keeps the leak checks honest: an empty journal would pass them all. Three calls are
  // expected, for the right password, the wrong one and the stopped server.
  std::size_t calls = 0;
  for (std::string line; std::getline(journal, line);) {
    const Value message = Value::parse(line);
    if (message.value("method", "") != "tools/call") continue;
    ++calls;
    EXPECT_FALSE(line.contains(kRight)) << line;
    EXPECT_FALSE(line.contains(kWrong)) << line;
  }
  EXPECT_EQ(calls, 3U);
  for (const auto& event : h.logs->events()) {
    for (const auto& field : event.fields) {
      const auto text = event.field_text(field.name).value_or("");
      EXPECT_FALSE(text.contains(kRight) || text.contains(kWrong)) << event.message;
    }
  }
  EXPECT_FALSE(refused.dump().contains(kWrong));
  const auto logged = h.logs->find(qel_observability::Level::Info, "qel::ipc", "db.check_password");
  ASSERT_TRUE(logged);
  // The log spells the verdict Ok, where the reply has ok. The event found is that of the first
  // check, as the other two ended differently.
  EXPECT_EQ(logged->field_text("verdict"), "Ok");
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM access_checks"), std::vector<std::string>{"0"});
}

TEST_F(DbPasswordCheck, RefusesMalformedRequestsAndSettings) {
  struct Case {
    Value payload;
    std::string detail;
  };
  // One fixed text for every wrong shape, which does not echo what was sent.
  const std::string refusal = "payload: нужен объект с одним полем password типа string";
  const std::vector<Case> cases = {
      {{{"password", "p"}, {"extra", 1}}, refusal},
      {Value::array({"p", "q"}), refusal},
      {{{"password", 1234567}}, refusal},
      {Value("Pl4nted-bare-pw"), refusal},
      {{{"password", Value::array({"Pl4nted-listed-pw"})}}, refusal},
      {{{"password", ""}}, "password не должен быть пустым"},
      {{{"password", std::string(4097, 'p')}}, "password превышает 4096 символов"},
  };
  for (const auto& c : cases) {
    const IpcOutcome outcome = h.send("qel/db.check_password", c.payload);
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload);
    EXPECT_TRUE(error.detail().starts_with(c.detail)) << error.detail();
  }
  // No refused value reaches a log line.
  for (const auto& event : h.logs->events()) {
    // Fragments of the refused payloads: the number, and the part shared by the bare and the
    // listed string.
    for (const std::string_view value : {"1234567", "Pl4nted"}) {
      EXPECT_FALSE(event.message.contains(value)) << event.message;
      for (const auto& field : event.fields) EXPECT_FALSE(event.field_text(field.name).value_or("").contains(value)) << event.message;
    }
  }
  struct Settings {
    Value extra;
    std::string detail;
  };
  const std::vector<Settings> settings = {
      {{{"dbms_kind", "Oracle"}}, "в профиле среды не указан вид СУБД"},
      {{{"dbms_kind", "MS SQL Server"}, {"db_auth_mode", " windows "}}, "вход в СУБД настроен по учётной записи Windows — пароль при нём не используется"},
  };
  // Sent before any profile is stored, which gives the verdict about an unread profile. It also
  // shows that a one-element array is accepted as the password, while the two-element array above
  // is refused.
  EXPECT_EQ(reply_of(h.send("qel/db.check_password", Value::array({"p"}))).payload,
            (Value{{"verdict", "unverified"}, {"detail", "профиль среды не прочитан — настройки подключения взять неоткуда"}}));
  // Settings that rule out a check give an unverified verdict with a reason, not an error. The
  // spaces and lower case in " windows " do not stop it from being recognised.
  for (const auto& s : settings) {
    h.put_profile(s.extra);
    EXPECT_EQ(check("p"), (Value{{"verdict", "unverified"}, {"detail", s.detail}}));
  }
}

// A server that accepts and never answers: the check ends at its outer
// limit with that limit's text, whatever request hangs.
TEST(DbPasswordCheckHang, AHangingServerGivesTheOuterLimitsText) {
  const Value silent{{"silent", true}};
  // The server hangs either in the initial handshake or in the tool call itself; both must end in
  // the same text.
  for (const Value& script : {Value{{"methods", {{"initialize", silent}}}}, Value{{"tools", {{"test.connect_db", silent}}}}}) {
    SCOPED_TRACE(script.dump());
    Harness h;
    h.context.probes = [&h, script](std::chrono::nanoseconds limit) {
      auto probe = std::make_shared<mcp::LocalMcpProbe>(limit);
      // The harness timer, unlike the steady timer in the fixture above, so the 20 s limit does
      // not depend on real time passing.
      probe->timer = h.timer;
      probe->overrides["1c-db-pg"] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
      return std::shared_ptr<const mcp::McpProbe>(probe);
    };
    h.register_table();
    h.put_profile(pg_profile(5432));
    const IpcOutcome outcome = h.send_and_wait("qel/db.check_password", {{"password", "p"}}, std::chrono::seconds(20));
    EXPECT_EQ(reply_of(outcome).payload, (Value{{"verdict", "unverified"}, {"detail", "PostgreSQL не ответил за 20 секунд"}}));
  }
}

TEST(DbPasswordCheckTurns, OneCheckAtATimeAndALimit) {
  Harness h;
  auto probe = std::make_shared<ScriptedProbe>(h.timer);
  // Requests for this tool are held unanswered, which keeps the first check open while the second
  // one arrives.
  probe->held.insert("test.connect_mssql");
  h.context.probes = [probe](std::chrono::nanoseconds) { return probe; };
  h.register_table();
  h.put_profile({{"dbms_kind", "MS SQL Server"}, {"db_host", "srv-db"}, {"db_user_alias", "sa"}});
  std::optional<IpcOutcome> first;
  const Envelope request = h.request("qel/db.check_password", {{"password", "p"}});
  boost::asio::co_spawn(h.io, h.router->dispatch(request),
                        [&](std::exception_ptr, IpcOutcome o) { first = std::move(o); });
  h.poll();
  ASSERT_FALSE(first);
  // Refused at once while the first is in flight, and not queued. Its password does not reach the
  // probe, as the single recorded request with secret p confirms below.
  EXPECT_EQ(reply_of(h.send("qel/db.check_password", {{"password", "q"}})).payload["detail"],
            "проверка пароля уже идёт — повторите её, когда она закончится");
  // Brings the held check to its outer limit, which ends it with the database's name and the 20
  // seconds in the text.
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(reply_of(*first).payload, (Value{{"verdict", "unverified"}, {"detail", "Microsoft SQL Server не ответил за 20 секунд"}}));
  EXPECT_EQ(probe->requests.size(), 1U);
  EXPECT_EQ(probe->requests[0].secrets, (Value{{"password", "p"}}));
}

}  // namespace
}  // namespace qel_executor::testing
