// The upload worker killed after its claim and before the service's answer:
// the restarted worker tries the row once more, with one attempt more, and
// the service sees that page version at most twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace db = qel_exec_core::db;
using namespace std::chrono_literals;
constexpr std::string_view kAccessKey = "abcdefgh.0123456789abcdef0123456789abcdef";

std::string scalar(const std::string& path, const std::string& sql) {
  auto handle = db::open_migrated(path);
  if (!handle) return "open failed";
  auto statement = db::Statement::prepare(handle->connection.get(), sql);
  if (!statement || !statement->step().value_or(false)) return "<none>";
  return statement->is_null(0) ? "NULL" : statement->column_text(0);
}

// The database of one page written with sharing on for tenant t1.
void seed(const std::string& path, const qel_platform::Clock& clock) {
  // The handle is local to this function, so no SQLite connection is open in the test when it
  // forks. SQLite does not allow a connection to be carried into a child process.
  auto handle = db::open_migrated(path).value();
  sqlite3* conn = handle.connection.get();
  const db::profile::ProfileFields fields{"t1", "", "", nlohmann::json{{"commit_state", "committed"}}};
  ASSERT_TRUE(db::profile::upsert_profile(conn, clock, fields).has_value());
  // The switch has to be on before the page goes in: the insert itself puts the row in
  // wiki_sync_queue, and a page written while sharing is off is not sent later.
  ASSERT_TRUE(db::execute(conn, "UPDATE wiki_sync_settings SET enabled = 1 WHERE id = 1").has_value());
  wiki::NewWikiPage page{.id = "p1", .concept_id = "c", .layer = "reference", .title = "Заголовок",
                         .body_compiled = "Перезапуск службы помогает."};
  ASSERT_TRUE(wiki::repository::pages::insert_page(conn, page, wiki::page_write::now_text(clock)).has_value());
}

// One run of the program's worker over the database file and the secret
// store of the machine.
struct WorkerRun {
  // Everything is built from the two paths and the service's address, so a second run shares with
  // the first just the database file, the secret store on disk and the service.
  WorkerRun(const std::string& path, const qel_platform::testing::TempDir& dir, const std::string& service)
      : shared(std::make_shared<db::SharedDbHandle>(db::open_migrated(path).value())),
        secrets(std::make_shared<qel_keyring::MachineKeyringStore>(
            dir.path() / "secrets.dat", qel_keyring::MachineStoreOptions{.key_dir = dir.path() / "key"})) {
    // The 30 s limit is longer than the 20 s for which the killed run is pumped, so its stalled
    // request does not end in a time-out of its own while that process is alive.
    auto client = contributions_http::new_contributions_client(service, {pool.get_executor(), 30s}).value();
    state->publish(contributions_session::ContributionsContext{"", std::string(kAccessKey), client, secrets});
    worker = std::make_unique<wiki_sync::SyncWorker>(wiki_sync::SyncWorkerDeps{
        shared, state, shared, events, clock, timer, random, pool.get_executor()});
    // The loop has no end and reaches the worker through `this`. It is still suspended when the
    // run is destroyed, and goes with `io`.
    boost::asio::co_spawn(
        io,
        [this]() -> boost::asio::awaitable<void> {
          for (;;) co_await worker->iterate();
        },
        boost::asio::detached);
  }
  // The join comes before any member is destroyed, so work still on the pool's threads finishes
  // while the worker and `io` exist.
  ~WorkerRun() { pool.join(); }

  // Runs the worker's coroutine on the calling thread. Each turn waits at most 5 ms, because a
  // change that `done` looks for may come from a pool thread or the service without waking `io`.
  // Returns false after 20 s of real time.
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      io.run_one_for(5ms);
    }
    return true;
  }

  boost::asio::thread_pool pool{2};
  std::shared_ptr<db::SharedDbHandle> shared;
  std::shared_ptr<qel_keyring::MachineKeyringStore> secrets;
  std::shared_ptr<contributions_session::ContributionsState> state =
      std::make_shared<contributions_session::ContributionsState>();
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events =
      std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200);
  // Each run makes its own clock and timer, so time starts afresh after the restart. What the
  // second run knows of the first attempt comes from the row in the database.
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_platform::testing::FakeRandom> random = std::make_shared<qel_platform::testing::FakeRandom>(7);
  std::unique_ptr<wiki_sync::SyncWorker> worker;
  // Last, so that the worker's suspended frames go before what they wait on.
  boost::asio::io_context io;
};

// The page reference and version of a recorded upload.
std::string page_version_of(const qel_fakes::RecordedRequest& request) {
  // Joins the two members with "#", as in "<reference>#1" for a page just inserted, so one
  // comparison covers both. A body that is not JSON throws here and fails the test.
  const auto body = qel_base::json::parse(request.body).value();
  return body["content_metadata"]["client_page_ref"].get<std::string>() + "#" +
         body["content_metadata"]["client_page_version"].dump();
}

TEST(SyncWorkerKill, AClaimedRowIsTriedOnceMoreAfterARestart) {
  const qel_platform::testing::TempDir dir;
  const std::string path = (dir.path() / "qel.db").string();
  seed(path, qel_platform::testing::FakeClock{});
  qel_fakes::HttpSink sink;
  // The service records the request but holds its answer back, which keeps the first run between
  // its claim and the answer until it is killed.
  sink.stall();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test runner. It is expected to die inside the pump; should
  // the pump end first, `_exit` leaves without destructors or exit handlers, and the exit status
  // makes the WIFSIGNALED check fail.
  if (child == 0) {
    WorkerRun run(path, dir, sink.url());
    run.pump_until([] { return false; });
    _exit(3);
  }
  // The result is kept and asserted after the kill and the waitpid, so a run that sent nothing
  // does not leave its process behind.
  const bool sent = sink.wait_for_requests(1, 30s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(sent) << "the first run never sent the page";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(scalar(path, "SELECT attempts FROM wiki_sync_queue"), "1") << "the claim was not counted before the send";

  // The answer to the killed run's request may be taken by its dead
  // connection once released: one each.
  const qel_fakes::ScriptedAnswer accepted{
      .status = 201,
      .body = R"({"contribution_id":"c1","status":"accepted","received_at":"t","retraction_until_at":"u"})"};
  sink.queue_answers({accepted, accepted});
  sink.release();
  qel_observability::testing::ScopedCapture capture;
  {
    WorkerRun restarted(path, dir, sink.url());
    // A waiting timer shows that the restarted worker has looked at the queue and found nothing
    // due. Without this wait the check for one request could pass before the worker had run at
    // all.
    restarted.pump_until([&] { return restarted.timer->waiting() > 0; });
    EXPECT_EQ(sink.requests().size(), 1u) << "retried before its back-off";
    // The first back-off is 30 s, so this makes the row due. Its deletion then shows that the
    // second answer was taken.
    restarted.timer->advance(30s);
    ASSERT_TRUE(restarted.pump_until([&] { return scalar(path, "SELECT count(*) FROM wiki_sync_queue") == "0"; }));
  }
  // The first entry is the killed run's request and the second the restarted one's. The attempt
  // reads "2" because the killed run's claim had already saved 1.
  const auto requests = sink.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(page_version_of(requests[0]), page_version_of(requests[1]));
  const auto result = capture->find(qel_observability::Level::Info, "qel::wiki_sync", "wiki sync result");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->field_text("status"), "accepted");
  EXPECT_EQ(result->field_text("attempt"), "2");
}

}  // namespace
}  // namespace qel_exec_wiki::testing
