// qel/capabilities.detect on a machine without 1C: what the answer holds,
// how the port probes and the declined decisions shape it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "commands/capabilities.hpp"
#include "commands/harness.hpp"
#include "qel_exec_core/capabilities_detect.hpp"
#include "qel_platform/testing/fake_scheduler.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

using qel_observability::testing::CapturedEvent;
namespace detection = qel_exec_core::capabilities;

// Runs the detection handler on a machine made to look empty and varies one input at a time: the
// profile, the rows of advisory_log or the answer about the collector's task. The handler is built
// anew for a call to detect, with an environment in which no variable is set, so programs
// installed on the test machine do not show up. What happened inside is read from the captured
// events, since a failed probe or query changes little in the answer. Further tests go through the
// registered handler table, or call the port probe and the address parser directly.
class Capabilities : public ::testing::Test {
 protected:
  // A platform without scheduled tasks.
  static std::expected<bool, commands::capabilities::CollectorTaskError> no_tasks() {
    return std::unexpected(commands::capabilities::CollectorTaskError{"на этой платформе фоновое задание не поддерживается", true});
  }
  // An empty search path: nothing is found on it.
  IpcOutcome detect(commands::capabilities::CollectorTaskQuery collector = no_tasks) {
    // Designated fields spell out the outside world the handler sees. The query is moved in, so a
    // test can pass a closure that records or throws.
    const auto handler = commands::capabilities::handler(
        {.db = h.db,
         .collector_task = std::move(collector),
         .env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
         .timer = h.timer,
         .stamp = {h.clock, h.random}});
    return h.run(handler->handle(h.request("qel/capabilities.detect", nullptr)));
  }
  // Keeps the order of the log, so index 0 is the earliest matching event when a test runs the
  // detection more than once.
  std::vector<CapturedEvent> events(std::string_view message) {
    std::vector<CapturedEvent> out;
    for (auto& e : h.logs->events()) {
      if (e.message == message) out.push_back(std::move(e));
    }
    return out;
  }
  Harness h;
};

TEST_F(Capabilities, NoProfileAnswersAllNineWithoutProbing) {
  const Value answer = reply_of(detect()).payload["capabilities"];
  EXPECT_EQ(answer.size(), 9u);
  for (const auto& [name, state] : answer.items()) EXPECT_EQ(state, "not_detected") << name;
  EXPECT_EQ(reply_of(detect()).type, "qel/capabilities.detect.result");
  const auto started = events("capability detection started");
  ASSERT_FALSE(started.empty());
  // Without a profile there is no host, which is also why no refused probe may appear in the log
  // below.
  EXPECT_EQ(started[0].field_text("has_host"), "false");
  EXPECT_TRUE(events("tcp probe refused/failed").empty());
  EXPECT_EQ(events("capability detection finished")[0].field_text("detected"), "0");
}

TEST_F(Capabilities, NewestDeclinedDecisionMarksAMissingCapability) {
  // "rac" has a single refusal, which counts. "edt" was declined and proposed again a day later,
  // so the refusal is outdated. "ras" has two rows of the same time and the one inserted last is
  // the refusal. "designer" has no row and stays plainly undetected.
  h.exec("INSERT INTO advisory_log (capability, decision, context, created_at) VALUES "
         "('rac', 'declined', '{}', '2024-01-01 00:00:00+00:00'), "
         "('edt', 'declined', '{}', '2024-01-01 00:00:00+00:00'), ('edt', 'proposed', '{}', '2024-01-02 00:00:00+00:00'), "
         "('ras', 'proposed', '{}', '2024-01-01 00:00:00+00:00'), ('ras', 'declined', '{}', '2024-01-01 00:00:00+00:00')");
  const Value answer = reply_of(detect()).payload["capabilities"];
  EXPECT_EQ(answer["rac"], "recommended_but_declined");
  EXPECT_EQ(answer["edt"], "not_detected");
  EXPECT_EQ(answer["ras"], "recommended_but_declined");  // same time: the greater id counts
  EXPECT_EQ(answer["designer"], "not_detected");
}

TEST_F(Capabilities, UnknownDecisionIsLoggedAndTheAnswerStillComes) {
  // As a newer program might have written it.
  h.exec("PRAGMA ignore_check_constraints = ON");
  h.exec("INSERT INTO advisory_log (capability, decision, context, created_at) VALUES "
         "('designer', 'maybe', '{}', '2024-01-01 00:00:00+00:00')");
  EXPECT_EQ(reply_of(detect()).payload["capabilities"].size(), 9u);
  // One unreadable row costs the decisions, not the answer: the nine capabilities above still
  // came.
  EXPECT_EQ(events("capabilities.detect: read advisory_log failed, decisions ignored").size(), 1u);
}

TEST_F(Capabilities, CollectorStatusDecidesContinuousCollection) {
  EXPECT_EQ(reply_of(detect([] { return std::expected<bool, commands::capabilities::CollectorTaskError>(true); }))
                .payload["capabilities"]["continuous_collection"],
            "detected");
  EXPECT_TRUE(events("capabilities.detect: collector task status failed").empty());
  // The answer is not looked at here, just the warning that a failed query must leave behind.
  detect([] { return std::expected<bool, commands::capabilities::CollectorTaskError>(std::unexpected(
                  commands::capabilities::CollectorTaskError{"schtasks failed", false})); });
  EXPECT_EQ(events("capabilities.detect: collector task status failed").size(), 1u);
  // A query that throws is told apart from one that returns an error: it has its own message, and
  // the capability falls back to "not_detected".
  EXPECT_EQ(reply_of(detect([]() -> std::expected<bool, commands::capabilities::CollectorTaskError> {
                       throw std::runtime_error("scheduler gone");
                     })).payload["capabilities"]["continuous_collection"],
            "not_detected");
  const auto panicked = events("capabilities.detect: collector status task panicked");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field_text("error"), "blocking work failed: scheduler gone");
}

// Through the handler table: the detection and the collector's status ask
// the same scheduled task.
TEST(CapabilitiesTable, DetectionAndCollectorStatusAgreeOnTheTask) {
  // Declared before the harness, so the folder is removed after everything that uses its paths is
  // gone.
  qel_platform::testing::TempDir dir{"capabilities-"};
  Harness h;
  auto scheduler = std::make_shared<qel_platform::testing::FakeScheduler>();
  h.context.scheduler = scheduler;
  h.context.collector_places = {.data_dir = dir.path() / "data", .program_folders = {dir.path() / "program"}};
  h.register_table();
  // Asks both commands one after the other, so a difference in the task name or in the scheduler
  // they use would show as a mismatch.
  const auto agree = [&](bool installed) {
    const Value status = reply_of(h.send("qel/collector.status", Value::object())).payload;
    EXPECT_EQ(status["task"]["installed"], installed);
    const Value found = reply_of(h.send("qel/capabilities.detect", nullptr)).payload;
    EXPECT_EQ(found["capabilities"]["continuous_collection"], installed ? "detected" : "not_detected");
  };
  agree(false);
  ASSERT_TRUE(scheduler->register_task({.name = "qel-collector", .program = dir.path() / "qel-executor"}, dir.path()));
  agree(true);
}

TEST_F(Capabilities, CollectorTaskQueryRunsOffTheIpcThread) {
  // A default id stands for no thread, so the first check below fails if the query was not called
  // at all.
  std::thread::id asked_on;
  const Value answer = reply_of(detect([&asked_on] {
                          asked_on = std::this_thread::get_id();
                          return std::expected<bool, commands::capabilities::CollectorTaskError>(true);
                        })).payload["capabilities"];
  EXPECT_EQ(answer["continuous_collection"], "detected");
  EXPECT_NE(asked_on, std::thread::id{});
  // The loop runs on this thread inside detect, so a query made here would have blocked it.
  EXPECT_NE(asked_on, std::this_thread::get_id());
}

TEST_F(Capabilities, ProbesTheHostOfTheClusterAddress) {
  // The port 1541 belongs to the cluster and must be cut off: the probes go to the bare host with
  // ports of their own.
  h.put_profile({{"cluster_address", "127.0.0.1:1541"}});
  reply_of(detect());
  const auto failed = events("tcp probe refused/failed");
  std::vector<std::string> addresses;
  for (const auto& e : failed) addresses.push_back(e.field_text("addr").value());
  // Nothing listens on these ports here; the probes are refused.
  EXPECT_THAT(addresses, ::testing::ElementsAre("127.0.0.1:22", "127.0.0.1:5985"));
}

TEST(CapabilityProbe, ConnectsToAListeningPort) {
  Harness h;
  // Port 0 lets the system choose a free one. Nobody calls accept; the connection is completed by
  // the system's listen queue, which is enough for the probe.
  boost::asio::ip::tcp::acceptor acceptor(h.io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  EXPECT_TRUE(h.run(detection::probe_tcp("127.0.0.1", port, *h.timer)));
  // The port is the listening one, so an empty or absent host is the sole reason for the refusal.
  EXPECT_FALSE(h.run(detection::probe_tcp(std::string(), port, *h.timer)));
  EXPECT_FALSE(h.run(detection::probe_tcp(std::nullopt, port, *h.timer)));
}

// The tail is cut off when it reads as a port number, with a plus or leading zeros allowed:
// "srv1:0001541" gives "srv1". If it does not, as with 65536, -1, a word or nothing after the
// colon, the address stays whole. ":1541" gives an empty host, which the probe answers with false.
TEST(CapabilityProbe, HostOfAClusterAddress) {
  for (const auto& [address, host] : std::vector<std::pair<std::string, std::string>>{
           {"srv1:1541", "srv1"}, {"srv1", "srv1"}, {"srv1:+1541", "srv1"}, {"srv1:0001541", "srv1"}, {":1541", ""},
           {"srv1:65536", "srv1:65536"}, {"srv1:main", "srv1:main"}, {"srv1:-1", "srv1:-1"}, {"srv1:+", "srv1:+"},
           {"srv1:", "srv1:"}}) {
    EXPECT_EQ(detection::host_of_cluster_address(address), host) << address;
  }
}

}  // namespace
}  // namespace qel_executor::testing
