/*
 * Runs the PostgreSQL poller against a real local server, and checks its row grouping and
 * connection parameters without one. Helper sessions opened directly through libpq create the
 * waits that the poller should then report. The server is shared by the tests that need it, so one
 * that stops it has to cope with the others: they start it again through the accessor they all
 * use. Failures are provoked with a stopped server, a silent listener and an unknown user.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "collector_db_pg_fixture.hpp"
#include "qel_exec_history/collector/db/pg.hpp"
#include "qel_exec_history/collector/db/tick.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_history::collector::db::pg {
namespace {

using qel_observability::Level;
using testing::PgServer;

// libpq returns a connection object even when connecting failed, and that object needs PQfinish
// too.
struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// Starts the server again if it is down, for example when a test ended early between stopping and
// restarting it. The result of the start is not checked here; the fixture's SetUp looks at
// running().
PgServer& server() {
  PgServer& s = PgServer::shared();
  if (!s.running()) s.start();
  return s;
}

// A failed connection is reported but still returned, so the calling test goes on with it.
Conn helper(const PgServer& s) {
  Conn conn(PQconnectdb(s.conninfo().c_str()));
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  return conn;
}

// The text may hold several statements; PQexec then returns the result of the last one run. A
// BEGIN without COMMIT leaves the transaction open on this connection after the call.
void exec(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK) << PQerrorMessage(conn);
  PQclear(r);
}

// Ends a statement that another session left running.
void cancel(PGconn* conn) {
  PGcancel* c = PQgetCancel(conn);
  char error[256];
  // This only asks the server to stop the statement. The loop at the end reads results until null,
  // which waits for the statement to finish and leaves the connection ready for use.
  PQcancel(c, error, sizeof error);
  PQfreeCancel(c);
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

// Returns null when the poll has no group for the category. The pointer refers into the given
// output, so it is valid only while that output lives and its list is unchanged.
const CategoryGroup* group(const DbPollOutput& out, WaitCategory category) {
  const auto it = std::ranges::find(out.by_category, category, &CategoryGroup::category);
  return it == out.by_category.end() ? nullptr : &*it;
}

class CollectorDbPg : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can rely on a
  // running server.
  void SetUp() override {
    ASSERT_TRUE(server().running()) << "PostgreSQL 15 could not be started on loopback";
  }
};

TEST(CollectorDbPgRows, RowsGroupByCategoryAndByDatabase) {
  const std::vector<ActivityRow> rows = {
      *decode_row(std::nullopt, "b", "3", "10"),   *decode_row("Lock", "b", "2", "5000"),
      *decode_row("IO", "a2", "1", "1"),           *decode_row("lock", "a", "1", "1"),
      *decode_row("IOX", "B", "1", "1"),           *decode_row("Client", std::nullopt, "4", "2"),
      *decode_row("Timeout", "\xff\xfe", "1", "0.5")};
  const auto out = reduce_activity(rows);
  const std::vector<CategoryGroup> categories = {
      {3, 10, 0, WaitCategory::cpu}, {2, 5000, 2, WaitCategory::lock}, {1, 1, 0, WaitCategory::io}, {7, 4.5, 0, WaitCategory::other}};
  EXPECT_EQ(out.by_category, categories);
  // Rows with a null database or a name that is not valid UTF-8 count by category but get no
  // database group. The names come in byte order, capitals first, and "B" stays apart from "b".
  std::vector<std::string> names;
  for (const auto& g : out.by_database) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a2", "b"}));
  // Database b adds up its cpu row with 3 sessions and its Lock row with 2; only the Lock sessions
  // count as blocked.
  EXPECT_EQ(out.by_database.back().sessions, 5);
  EXPECT_EQ(out.by_database.back().blocked, 2);
  EXPECT_FALSE(out.cumulative_waits);
  // A session count that is not a number gives no row instead of a zero.
  EXPECT_FALSE(decode_row(std::nullopt, "a", "x", "1"));
}

// The timeout reaches the server in whole milliseconds with the rest cut off: 2,000,900,000 ns
// becomes 2000. A user that was not set is left out of the parameters.
TEST(CollectorDbPgRows, SessionIsReadOnlyAndTimeLimitedByStartupOptions) {
  struct Case {
    std::chrono::nanoseconds timeout;
    std::string options;
  };
  const Case cases[] = {{std::chrono::seconds(5), "-c default_transaction_read_only=on -c statement_timeout=5000"},
                        {std::chrono::milliseconds(1500), "-c default_transaction_read_only=on -c statement_timeout=1500"},
                        {std::chrono::nanoseconds(2'000'900'000), "-c default_transaction_read_only=on -c statement_timeout=2000"}};
  for (const auto& c : cases) {
    DbConnectSettings settings;
    settings.timeout = c.timeout;
    settings.host = "db";
    settings.password = "p";
    const auto params = connect_params(settings);
    EXPECT_EQ(*params.find("options"), c.options);
    EXPECT_EQ(*params.find("application_name"), "qel-collector");
    EXPECT_EQ(*params.find("sslmode"), "prefer");
    EXPECT_EQ(*params.find("client_encoding"), "UTF8");
    EXPECT_EQ(params.find("user"), nullptr);
  }
}

// The poller's own session must not show up in its answer, or the lists would not be empty. The
// query and file snapshots succeed but hold no value, which is different from an error.
TEST_F(CollectorDbPg, IdleServerAnswersWithEmptyLists) {
  PgConnector connector(server().settings());
  auto poller = connector.connect();
  ASSERT_TRUE(poller) << poller.error().display();
  const auto out = (*poller)->poll_activity();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->by_category.empty());
  EXPECT_TRUE(out->by_database.empty());
  const auto queries = (*poller)->snapshot_query_stats();
  const auto files = (*poller)->snapshot_file_stats();
  const auto texts = (*poller)->read_query_texts({"0x0000000000000001"});
  ASSERT_TRUE(queries && files && texts);
  EXPECT_FALSE(*queries);
  EXPECT_FALSE(*files);
  EXPECT_TRUE(texts->empty());
}

TEST_F(CollectorDbPg, LockWaitsAndSleepsShowUpByCategory) {
  auto holder = helper(server());
  auto blocked = helper(server());
  auto sleeper = helper(server());
  exec(holder.get(), "CREATE TABLE IF NOT EXISTS t (id int PRIMARY KEY, v int); INSERT INTO t VALUES (1, 0) ON CONFLICT DO NOTHING");
  // The transaction stays open and keeps the row lock, so the second UPDATE has to wait for it.
  exec(holder.get(), "BEGIN; UPDATE t SET v = v + 1 WHERE id = 1");
  ASSERT_TRUE(PQsendQuery(blocked.get(), "UPDATE t SET v = v + 1 WHERE id = 1"));
  ASSERT_TRUE(PQsendQuery(sleeper.get(), "SELECT pg_sleep(600)"));

  PgConnector connector(server().settings());
  auto poller = connector.connect();
  ASSERT_TRUE(poller) << poller.error().display();
  // The two sessions reach their waits a moment after the statements go out.
  std::optional<DbPollOutput> seen;
  // Both waits must appear in the same poll, because the counts below are read from that one
  // result. The number of attempts bounds the loop.
  for (int attempt = 0; attempt < 5000 && !seen; ++attempt) {
    auto out = (*poller)->poll_activity();
    ASSERT_TRUE(out) << out.error().display();
    const auto* lock = group(*out, WaitCategory::lock);
    const auto* other = group(*out, WaitCategory::other);
    if (lock && other) seen = std::move(*out);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(group(*seen, WaitCategory::lock)->sessions, 1);
  EXPECT_EQ(group(*seen, WaitCategory::lock)->blocked, 1);
  EXPECT_GE(group(*seen, WaitCategory::lock)->wait_ms, 0);
  EXPECT_EQ(group(*seen, WaitCategory::other)->sessions, 1);
  ASSERT_EQ(seen->by_database.size(), 1u);
  EXPECT_EQ(seen->by_database[0].name, "postgres");
  // The holder is idle inside its transaction and is not counted; only the blocked session and the
  // sleeping one are.
  EXPECT_EQ(seen->by_database[0].sessions, 2);
  EXPECT_EQ(seen->by_database[0].blocked, 1);

  cancel(sleeper.get());
  // This must come before the last loop: the blocked UPDATE ends only once the row lock is
  // released, and reading its results would otherwise hang.
  exec(holder.get(), "ROLLBACK");
  while (PGresult* r = PQgetResult(blocked.get())) PQclear(r);
}

TEST_F(CollectorDbPg, SessionIsReadOnly) {
  // The poller's own connection refuses writes; checked through a second
  // session made with the same options.
  const auto params = connect_params(server().settings());
  // The options value contains spaces, so it needs the quotes to stay one value in the connection
  // string.
  const std::string conninfo = server().conninfo() + " options='" + *params.find("options") + "'";
  Conn conn(PQconnectdb(conninfo.c_str()));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK);
  PGresult* r = PQexec(conn.get(), "CREATE TABLE nope (id int)");
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  // Checks the reason as well, so that a refusal for some other cause does not pass the test.
  EXPECT_NE(std::string(PQresultErrorMessage(r)).find("read-only"), std::string::npos);
  PQclear(r);
}

// One failure streak on a timeline: the poll at 60000 fails and sets the retry to 61000, so 60500
// is too early. At 61000 the connect is refused and the wait doubles to 2000, which puts the next
// attempt at 63000, after the restart. The refusal is logged at Debug because the streak has
// already warned.
TEST_F(CollectorDbPg, StoppedServerFailsThePollAndTheTickBacksOff) {
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  auto state = DbPollState::with(boxed_connector(server().settings()), clock);
  ASSERT_TRUE(db_tick(state, 0));
  ASSERT_TRUE(server().stop());

  qel_observability::testing::ScopedCapture capture;
  EXPECT_FALSE(db_tick(state, 60'000));
  const auto failed = capture->find(Level::Warn, "qel::collector::db", "db poll failed; connection dropped");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->field_text("error")->starts_with("db query failed: ")) << *failed->field_text("error");
  EXPECT_EQ(failed->field_text("retry_in_ms"), "1000");
  EXPECT_FALSE(db_tick(state, 60'500));
  EXPECT_FALSE(db_tick(state, 61'000));
  const auto refused = capture->find(Level::Debug, "qel::collector::db", "db connect failed");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->field_text("error")->starts_with("db connect failed: "));
  EXPECT_EQ(refused->field_text("retry_in_ms"), "2000");

  // The server comes back on the same port, so the connector's settings still fit.
  ASSERT_TRUE(server().start());
  ASSERT_TRUE(db_tick(state, 63'000));
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector::db", "db connected"));
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector::db", "db polling restored"));
  EXPECT_EQ(state.backoff, std::chrono::seconds(1));
}

TEST_F(CollectorDbPg, ServerThatNeverAnswersTimesOutAndTheRuntimeIsKept) {
  // A listener that accepts the connection and then says nothing.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the system completes the TCP handshake from the backlog, so the client
  // connects and then waits for a reply that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  DbConnectSettings settings = server().settings();
  settings.port = ntohs(address.sin_port);
  settings.timeout = std::chrono::milliseconds(200);
  PgConnector connector(settings);
  const auto first = connector.connect();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), DbError::timeout(200));
  // The runtime has to survive a failed connect: the second attempt must use the same object and
  // not create another.
  const auto runtime = connector.settings().runtime;
  ASSERT_TRUE(runtime);
  EXPECT_FALSE(connector.connect());
  EXPECT_EQ(connector.settings().runtime, runtime);
  ::close(fd);
}

// Local logins need no password here, so it is the unknown role that makes the server refuse. The
// error must carry the server's text, which names the role.
TEST_F(CollectorDbPg, WrongUserIsAConnectError) {
  DbConnectSettings settings = server().settings();
  settings.user = "nobody_here";
  PgConnector connector(settings);
  const auto connected = connector.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind(), DbError::Kind::Connect);
  EXPECT_NE(connected.error().text().find("nobody_here"), std::string::npos);
}

}  // namespace
}  // namespace qel_exec_history::collector::db::pg
