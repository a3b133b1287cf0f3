/*
 * Tests the SQL Server side of the collector: wait classification, reading of result sets, the
 * statements sent, and the connection settings. Most tests queue typed rows in a Server, whose
 * poller runs over a canned session, and then compare the parsed output and sometimes the recorded
 * batches. One test goes a level higher and lets db_tick difference several polls into series. The
 * last three leave the canned session: they check the generated FreeTDS section, the refusal of
 * bad settings, and what the real library makes of a session.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "qel_exec_history/collector/db/mssql.hpp"
#include "qel_exec_history/collector/db/tick.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::collector::db::mssql {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Type = Cell::Type;

// The cells carry a column type as well as a value, because the column readers check the type: an
// Int cell does not pass as a BigInt.
Cell text(std::string v) { return Cell::of_text(std::move(v)); }
Cell i16(std::int64_t v) { return Cell::of_int(Type::SmallInt, v); }
Cell i32(std::int64_t v) { return Cell::of_int(Type::Int, v); }
Cell i64(std::int64_t v) { return Cell::of_int(Type::BigInt, v); }
Cell null(Type t) { return Cell::null_of(t); }

// Answers each batch with the next canned result sets, and keeps the
// batches it was sent.
class CannedSession final : public TdsSession {
 public:
  // Both pointers are borrowed, so the queue and the list must outlive the session.
  explicit CannedSession(std::deque<DbResult<std::vector<ResultSet>>>* answers, std::vector<std::string>* sent)
      : answers_(answers), sent_(sent) {}
  DbResult<std::vector<ResultSet>> run_batch(std::string_view batch) override {
    sent_->emplace_back(batch);
    // With nothing queued, the batch succeeds with no result sets instead of failing.
    if (answers_->empty()) return std::vector<ResultSet>{};
    auto answer = std::move(answers_->front());
    answers_->pop_front();
    return answer;
  }

 private:
  std::deque<DbResult<std::vector<ResultSet>>>* answers_;
  std::vector<std::string>* sent_;
};

// The poller's session holds the addresses of the two members above it. A Server must therefore
// stay where it was built, and the poller must remain the last member so that it is destroyed
// first.
struct Server {
  std::deque<DbResult<std::vector<ResultSet>>> answers;
  std::vector<std::string> sent;
  MssqlPoller poller{std::make_unique<CannedSession>(&answers, &sent), std::chrono::seconds(5), nullptr};
};

// The order of the cells is the column order the activity parser expects: status, wait type, wait
// time, blocking session, database.
Row request(std::string status, Cell wait_type, Cell wait_time, Cell blocking, Cell db) {
  return Row{text(std::move(status)), std::move(wait_type), std::move(wait_time), std::move(blocking), std::move(db)};
}

// An expected nullopt means that the wait is ignored altogether, unlike other, which is counted.
// Names are trimmed, but case matters: lck_m_x is no lock. Lock waits match by prefix, whereas
// CXPACKET has to match in full, so CXPACKETX is other. No wait at all, or a blank one, counts as
// cpu.
TEST(CollectorDbMssql, WaitTypesFallIntoTheirCategories) {
  struct Case {
    std::optional<std::string> wait;
    std::optional<WaitCategory> expected;
  };
  const Case cases[] = {
      {std::nullopt, WaitCategory::cpu},
      {"  ", WaitCategory::cpu},
      {"PAGEIOLATCH_SH", WaitCategory::io},
      {" WRITELOG ", WaitCategory::io},
      {"PREEMPTIVE_OS_WRITEFILE", WaitCategory::io},
      {"PREEMPTIVE_OS_AUTHENTICATIONOPS", std::nullopt},
      {"WAITFOR", std::nullopt},
      {"SLEEP_TASK", std::nullopt},
      {"XE_TIMER_EVENT", std::nullopt},
      {"LCK_M_X", WaitCategory::lock},
      {"lck_m_x", WaitCategory::other},
      {"CXPACKET", WaitCategory::cpu},
      {"CXPACKETX", WaitCategory::other},
      {"SOS_SCHEDULER_YIELD", WaitCategory::cpu},
      {"ABC", WaitCategory::other},
      {"ASYNC_NETWORK_IO", WaitCategory::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_wait_type(c.wait), c.expected) << c.wait.value_or("NULL");
}

TEST(CollectorDbMssql, ActivityBatchReducesRequestsAndCumulativeWaits) {
  Server server;
  // A runnable request counts as cpu whatever it last waited for. The -4 ms wait does not lower
  // the cpu time of 50, and a blocking session of 0 means not blocked. The WAITFOR request
  // vanishes even though it is blocked, which leaves Buh with one session. The request without a
  // database counts in its category but in no database.
  ResultSet requests = {
      request("runnable", text("LCK_M_S"), i32(50), null(Type::SmallInt), text("ERP")),
      request("suspended", text("LCK_M_X"), i32(900), i16(57), text("ERP")),
      request("suspended", null(Type::Text), i32(-4), i16(0), text("ERP")),
      request("suspended", text("WAITFOR"), i32(1000), i16(60), text("Buh")),
      request("suspended", text("PAGEIOLATCH_SH"), i32(7), null(Type::SmallInt), text("Buh")),
      request("running", text("ASYNC_NETWORK_IO"), i32(3), i16(0), null(Type::Text)),
  };
  ResultSet waits = {
      Row{text("LCK_M_X"), i64(4), i64(4000)},
      Row{text("WAITFOR"), i64(100), i64(100000)},
      Row{text("PAGEIOLATCH_EX"), i64(2), null(Type::BigInt)},
      Row{text("CXPACKET"), i64(1), i64(10)},
  };
  server.answers.push_back(std::vector<ResultSet>{requests, waits});
  const auto out = server.poller.poll_activity();
  ASSERT_TRUE(out);
  EXPECT_EQ(server.sent, (std::vector<std::string>{std::string(kActivityBatch)}));
  const std::vector<CategoryGroup> categories = {{2, 50, 0, WaitCategory::cpu},
                                                 {1, 900, 1, WaitCategory::lock},
                                                 {1, 7, 0, WaitCategory::io},
                                                 {1, 3, 0, WaitCategory::other}};
  EXPECT_EQ(out->by_category, categories);
  ASSERT_EQ(out->by_database.size(), 2u);
  EXPECT_EQ(out->by_database[0].name, "Buh");
  EXPECT_EQ(out->by_database[0].sessions, 1);
  EXPECT_EQ(out->by_database[1].name, "ERP");
  EXPECT_EQ(out->by_database[1].sessions, 3);
  EXPECT_EQ(out->by_database[1].blocked, 1);
  // The totals are ordered lock, io, cpu, other, first the tasks and then the milliseconds.
  // WAITFOR is left out despite being the largest, and a NULL time adds 0 while its two tasks
  // still count.
  EXPECT_EQ(out->cumulative_waits, (WaitTotals{{4, 2, 1, 0}, {4000, 0, 10, 0}}));
}

// Lends one canned SQL Server session to the poll state.
class CannedConnector final : public DbConnector {
 public:
  // Sessions from here share the Server's queue, so a reconnect would take the next answer instead
  // of starting over. The Server is borrowed and has to outlive the poll state.
  explicit CannedConnector(Server* server) : server_(server) {}
  DbResult<std::unique_ptr<DbPoller>> connect() override {
    return std::make_unique<MssqlPoller>(std::make_unique<CannedSession>(&server_->answers, &server_->sent),
                                         std::chrono::seconds(5), nullptr);
  }

 private:
  Server* server_;
};

TEST(CollectorDbMssql, WaitSeriesStartWithTheSecondPollAndSkipAServerRestart) {
  Server server;
  const auto poll = [](std::int64_t lock_tasks, std::int64_t lock_ms) {
    return std::vector<ResultSet>{
        ResultSet{request("suspended", text("LCK_M_U"), i32(1200), i16(51), text("ERP"))},
        ResultSet{Row{text("LCK_M_U"), i64(lock_tasks), i64(lock_ms)}, Row{text("SOS_SCHEDULER_YIELD"), i64(9), i64(90)}}};
  };
  // Lock time goes 5000, 9000, 100, 700. The first poll has no base, the second gives 4000, the
  // third is lower and so counts as a restart with no point, and the fourth gives 700 - 100 = 600.
  for (const auto& [tasks, ms] : {std::pair{100, 5000}, {104, 9000}, {2, 100}, {5, 700}}) server.answers.push_back(poll(tasks, ms));
  auto state = DbPollState::with(std::make_unique<CannedConnector>(&server), std::make_shared<qel_platform::testing::FakeClock>());
  const BaseLabels labels{.labels = {{"erp", "Erp"}}, .ignore_case = true};
  std::vector<std::optional<double>> lock_ms;
  for (std::uint64_t minute = 0; minute < 4; ++minute) {
    const auto counts = db_tick(state, minute * 60'000);
    ASSERT_TRUE(counts);
    const auto points = counts->to_points(labels);
    const auto it = std::ranges::find(points, std::string("db.wait.lock.ms"), &std::pair<std::string, double>::first);
    // A missing point is kept as nullopt, so that a gap in the series cannot be mistaken for a
    // wait of 0 ms.
    lock_ms.push_back(it == points.end() ? std::nullopt : std::optional(it->second));
    EXPECT_EQ(points.back(), (std::pair<std::string, double>{"db.base.Erp.blocked", 1}));
  }
  EXPECT_EQ(lock_ms, (std::vector<std::optional<double>>{std::nullopt, 4000.0, std::nullopt, 600.0}));
}

// An answer without result sets is a quiet server, not an error. A failed batch, in contrast, is
// passed on with its error unchanged.
TEST(CollectorDbMssql, MissingResultSetsGiveEmptyListsAndZeroWaits) {
  Server server;
  server.answers.push_back(std::vector<ResultSet>{});
  const auto out = server.poller.poll_activity();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->by_category.empty());
  EXPECT_EQ(out->cumulative_waits, WaitTotals{});
  server.answers.push_back(std::unexpected(DbError::timeout(5000)));
  EXPECT_EQ(server.poller.poll_activity().error(), DbError::timeout(5000));
}

TEST(CollectorDbMssql, ColumnOfAnotherTypeReadsAsNullAndIsReportedOncePerName) {
  ScopedCapture capture;
  // The first cell is of a type the readers cannot convert, and the second is an integer where
  // text is wanted. The NULL cells test whether the declared type still matters when there is no
  // value.
  const Row row = {Cell::other("datetime"), i32(5), null(Type::TinyInt), null(Type::Int), i32(7), null(Type::BigInt)};
  EXPECT_EQ(column_text(row, 0, "db_name_once"), std::nullopt);
  // A second mismatch under the same name gives NULL again but no second report; the one kept is
  // about the datetime cell. The names expected in the log differ from one another, so no report
  // can suppress another.
  EXPECT_EQ(column_text(row, 1, "db_name_once"), std::nullopt);
  EXPECT_EQ(column_i16(row, 2, "quiet"), std::nullopt);
  EXPECT_EQ(column_i16(row, 3, "quiet"), std::nullopt);
  EXPECT_EQ(column_i64(row, 3, "quiet"), std::nullopt);
  EXPECT_EQ(column_i32(row, 4, "quiet"), 7);
  EXPECT_EQ(column_i64(row, 4, "int_as_bigint"), std::nullopt);
  // Even a NULL is reported here, since a BigInt column is read as 32 bits. The NULL Int cell
  // above passed quietly through both the 16-bit and the 64-bit reader.
  EXPECT_EQ(column_i32(row, 5, "bigint_null_as_int"), std::nullopt);
  // An index past the end of the row reads as NULL, without a report.
  EXPECT_EQ(column_i64(row, 9, "quiet"), std::nullopt);
  std::vector<std::string> reported;
  for (const auto& e : capture->events()) {
    EXPECT_EQ(e.message, "mssql column has unexpected type; treated as NULL");
    reported.push_back(*e.field_text("column"));
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"db_name_once", "int_as_bigint", "bigint_null_as_int"}));
  EXPECT_EQ(capture->events()[0].field_text("error"), "cannot read a value of type datetime as character data");
}

TEST(CollectorDbMssql, QueryStatsRowsOfTheTopTwoHundred) {
  Server server;
  ResultSet rows;
  for (int i = 0; i < 200; ++i) {
    // Odd rows have a database and even rows do not. The NULL and the float cell stand for
    // counters that cannot be read, and both come out as 0, as row 3 shows further down.
    rows.push_back(Row{text(fmt::format("0x{:016X}", i)), i64(i), i64(10 * i), null(Type::BigInt), Cell::other("float"),
                       i % 2 ? text("erp") : null(Type::Text)});
  }
  rows.push_back(Row{null(Type::Text), i64(1), i64(1), i64(1), i64(1), text("erp")});
  rows.push_back(Row{text(""), i64(1), i64(1), i64(1), i64(1), text("erp")});
  // The second result set is there to be ignored: only the first holds the statistics rows.
  server.answers.push_back(std::vector<ResultSet>{rows, ResultSet{Row{text("ignored")}}});
  const auto snapshot = server.poller.snapshot_query_stats();
  // Two checks are needed: the call may fail, and a successful call may still carry no snapshot.
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_EQ(server.sent[0], kQueryStatsStatement);
  ASSERT_EQ((*snapshot)->size(), 200u);
  EXPECT_EQ((*snapshot)->at(3), (QueryStatsRow{"0x0000000000000003", "erp", 3, 30, 0, 0}));
  EXPECT_EQ((*snapshot)->at(4).db_name, std::nullopt);
}

// A hash must be 0x in lower case followed by exactly 16 hexadecimal digits of either case. The
// others fail on the prefix, on 15 or 17 digits, on a G, or on trailing text. The survivors are
// written into the statement as quoted literals, so this form is what keeps a quote out of the
// SQL.
TEST(CollectorDbMssql, OnlyStrictHashesReachTheTextStatement) {
  const std::vector<std::string> hashes = {"0x00AbCdEf12345678", "0X00ABCDEF12345678", "0x00ABCDEF1234567",
                                           "0x00ABCDEF123456789", "0x00ABCDEF1234567G", "0x1111111111111111'--",
                                           "0x2222222222222222"};
  const auto statement = query_texts_statement(hashes);
  ASSERT_TRUE(statement);
  EXPECT_TRUE(statement->ends_with(
      "IN ('0x00AbCdEf12345678','0x2222222222222222')\n      ORDER BY total_worker_time DESC) q\n"
      "CROSS APPLY sys.dm_exec_sql_text(q.sql_handle) st;"));
  EXPECT_TRUE(statement->starts_with("SELECT q.query_hash,\n       LEFT(SUBSTRING(st.text, q.start_pos, q.text_len), 500)"));
  Server server;
  const auto none = server.poller.read_query_texts({"0X1", "x"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // With no valid hash left the answer is an empty success and no batch is sent; an empty IN list
  // would not be valid SQL.
  EXPECT_TRUE(server.sent.empty());
}

TEST(CollectorDbMssql, QueryTextsAreTrimmedAndCutToFiveHundredCharacters) {
  Server server;
  std::string long_text = "   ";
  // The letter takes two bytes in UTF-8, so a cut by bytes would leave 250 letters instead of 500.
  // The leading spaces show that trimming comes before the cut; the other way round, 497 letters
  // would remain.
  for (int i = 0; i < 600; ++i) long_text += "ж";
  server.answers.push_back(std::vector<ResultSet>{ResultSet{Row{text("0x0000000000000001"), text(long_text)},
                                                            Row{text("0x0000000000000002"), text(" \t\n")},
                                                            Row{null(Type::Text), text("x")},
                                                            Row{text("0x0000000000000003"), text("\u00a0select 1 ")}}});
  const auto rows = server.poller.read_query_texts({"0x0000000000000001"});
  ASSERT_TRUE(rows);
  // The blank text and the row without a hash are dropped. The last row stays although its hash
  // was not asked for, and its leading no-break space is trimmed like an ordinary one.
  ASSERT_EQ(rows->size(), 2u);
  std::string cut;
  for (int i = 0; i < 500; ++i) cut += "ж";
  EXPECT_EQ((*rows)[0].query_text, cut);
  EXPECT_EQ((*rows)[1].query_text, "select 1");
}

TEST(CollectorDbMssql, FileStatsRowsSkipNamelessDatabases) {
  Server server;
  // Only a missing database name drops a row. A NULL file id, a NULL counter or a counter of an
  // unreadable type becomes 0, and the rest of the row is kept.
  server.answers.push_back(std::vector<ResultSet>{ResultSet{Row{text("erp"), i32(2), i64(1), i64(2), i64(3)},
                                                            Row{text("erp"), null(Type::Int), null(Type::BigInt), i64(2),
                                                                Cell::other("numeric")},
                                                            Row{null(Type::Text), i32(1), i64(1), i64(1), i64(1)}}});
  const auto rows = server.poller.snapshot_file_stats();
  ASSERT_TRUE(rows && *rows);
  EXPECT_EQ(server.sent[0], kFileStatsStatement);
  EXPECT_EQ(**rows, (std::vector<FileStatsRow>{{"erp", 2, 1, 2, 3}, {"erp", 0, 0, 2, 0}}));
}

// Walks one set of settings through three states: a checked certificate, a trusted one, and no
// login at all. The single dot as a host is turned into localhost before the section is written.
TEST(CollectorDbMssql, ConnectSettingsBecomeAnEncryptedCheckedSession) {
  DbConnectSettings settings;
  settings.host = ".";
  settings.port = 1433;
  settings.database = "erp";
  settings.user = "collector";
  settings.password = "secret";
  settings.kind = DbKind::SqlServer;
  const auto checked = client_config(settings);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->host, "localhost");
  EXPECT_FALSE(checked->integrated_auth);
  const std::string section = freetds_section("qel-collector", *checked);
  EXPECT_NE(section.find("\thost = localhost\n\tport = 1433\n"), std::string::npos);
  EXPECT_NE(section.find("\tencryption = require\n"), std::string::npos);
  EXPECT_NE(section.find("\tca file = "), std::string::npos);
  EXPECT_NE(section.find("\tcheck certificate hostname = yes\n"), std::string::npos);
  // The password must not appear in the configuration text.
  EXPECT_EQ(section.find("secret"), std::string::npos);

  settings.trust_server_certificate = true;
  const std::string trusted = freetds_section("qel-collector", *client_config(settings));
  // Trusting the certificate removes only the check: the ca file line goes, encryption stays
  // required.
  EXPECT_NE(trusted.find("\tencryption = require\n"), std::string::npos);
  EXPECT_EQ(trusted.find("ca file"), std::string::npos);

  settings.user.reset();
  settings.password.reset();
  // Without a user and password the session falls back to integrated authentication.
  EXPECT_TRUE(client_config(settings)->integrated_auth);
}

TEST(CollectorDbMssql, ConnectRefusesBadSettingsBeforeAnyTrafficButBuildsTheRuntime) {
  struct Case {
    std::string host;
    std::optional<std::string> password;
    std::string error;
  };
  const Case cases[] = {{"db1", std::nullopt, "sql login given without a password"},
                        {"db1\n\tca file = /dev/null", "p", "host name has characters that are not allowed"},
                        {"", "p", "host name has characters that are not allowed"}};
  for (const auto& c : cases) {
    DbConnectSettings settings;
    settings.host = c.host;
    settings.user = "u";
    settings.password = c.password;
    settings.kind = DbKind::SqlServer;
    MssqlConnector connector(settings);
    const auto connected = connector.connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), DbError::connect(c.error));
    // The runtime is there even after a refused connect, so building it does not depend on the
    // settings being usable.
    EXPECT_TRUE(connector.settings().runtime);
  }
}

// Asks the library itself which parameters it settled on, instead of relying on the section text:
// a misspelt key would look right there and have no effect.
TEST(CollectorDbMssql, FreetdsTakesRequiredEncryptionAndTheCaFileFromTheSession) {
  struct Case {
    bool trust;
    bool checked;
  };
  const qel_platform::testing::TempDir dumps("qel-freetds-config-");
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    // FreeTDS writes the parameters it settled on; port 1 on loopback refuses.
    const std::string dump = (dumps.path() / fmt::format("{}.log", c.trust)).string();
    // The variable is process-wide and has to be set before the session is opened. It is removed
    // straight afterwards, so that later connections in this test program do not write to the
    // dump.
    ASSERT_EQ(setenv("TDSDUMPCONFIG", dump.c_str(), 1), 0);
    DbConnectSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 1;
    settings.database = "erp";
    settings.user = "collector";
    settings.password = "not-in-the-dump";
    settings.kind = DbKind::SqlServer;
    settings.trust_server_certificate = c.trust;
    const auto session = open_freetds(*client_config(settings));
    unsetenv("TDSDUMPCONFIG");
    // The failure is expected, as nothing should listen on that port; the parameters are dumped
    // before the connection is tried.
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), DbError::Kind::Connect);
    std::stringstream text;
    text << std::ifstream(dump).rdbuf();
    const std::string config = text.str();
    // The level has to be the same in both cases, so trusting the certificate does not weaken the
    // encryption.
    EXPECT_NE(config.find("encrypt level = 3\n"), std::string::npos) << config;
    EXPECT_NE(config.find("app_name = qel-collector"), std::string::npos);
    EXPECT_EQ(config.find("not-in-the-dump"), std::string::npos);
    // An empty cafile line means that no certificate file was set. It must be present exactly when
    // the certificate is trusted, so the comparison covers both cases.
    EXPECT_EQ(config.find("cafile = \n") == std::string::npos, c.checked) << config;
    if (c.checked) {
      EXPECT_NE(config.find("check_ssl_hostname = 1"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qel_exec_history::collector::db::mssql
