#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "file_testing.hpp"
#include "qel_base/json.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_observability/sentry_client.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_observability::sentry_client {
namespace {

using namespace std::chrono_literals;
using Json = qel_base::json::Value;

struct Envelope {
  Json header;
  Json item;
  Json event;
};

std::vector<std::string> split_lines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

Envelope parse_envelope(const std::string& body) {
  const auto lines = split_lines(body);
  EXPECT_EQ(lines.size(), 3U) << body;
  if (lines.size() != 3) return {};
  EXPECT_EQ(Json::parse(lines[1])["length"], lines[2].size());
  return {Json::parse(lines[0]), Json::parse(lines[1]), Json::parse(lines[2])};
}

class SentryClientTest : public ::testing::Test {
 protected:
  SentryClientTest() {
    guard_ = init({
        .dsn = fmt::format("http://pubkey@127.0.0.1:{}/42", sink_.port()),
        .environment = "stage",
        .release = "0.3.8",
        .host_kind = "collector",
        .clock = clock_,
        .random = std::make_shared<qel_platform::testing::FakeRandom>(7),
        .mask_known = mask_known_,
    });
  }

  Client& client() { return *guard_->client(); }
  SentryLayer layer() { return SentryLayer(guard_->client()); }

  void log(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    layer().on_event(Event{.level = level, .target = target, .message = message, .fields = fields,
                           .time = clock_->now()});
  }

  // Every envelope the sink received once the client has flushed.
  std::vector<Envelope> sent() {
    EXPECT_TRUE(client().flush(10s));
    std::vector<Envelope> out;
    for (const auto& request : sink_.requests()) out.push_back(parse_envelope(request.body));
    return out;
  }

  // The client keeps crash files under the program data folder: a test's own.
  qel_observability::testing::TempDir app_data_;
  qel_observability::testing::ScopedEnv local_app_data_{"LOCALAPPDATA", app_data_.path().string()};
  qel_fakes::HttpSink sink_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  log_mask::KnownMask mask_known_;
  std::optional<ClientGuard> guard_;
};

TEST_F(SentryClientTest, ErrorEventReachesTheServiceAsAnEnvelope) {
  ASSERT_TRUE(guard_);
  EXPECT_EQ(client().transport_error(), "");
  log(Level::Error, "qel_executor::store", "metrics store unavailable", {{"attempt", 3}});

  ASSERT_TRUE(client().flush(10s));
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  EXPECT_EQ(requests[0].header("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_client=qel-sentry/0.1.0, sentry_key=pubkey");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-sentry-envelope");

  const Envelope e = parse_envelope(requests[0].body);
  EXPECT_EQ(e.item["type"], "event");
  const Json& ev = e.event;
  EXPECT_EQ(ev["event_id"], e.header["event_id"]);
  EXPECT_EQ(ev["event_id"].get<std::string>().size(), 32U);
  EXPECT_EQ(ev["message"]["formatted"], "metrics store unavailable");
  EXPECT_EQ(ev["logger"], "qel_executor::store");
  EXPECT_EQ(ev["level"], "error");
  EXPECT_EQ(ev["release"], "0.3.8");
  EXPECT_EQ(ev["environment"], "stage");
  EXPECT_EQ(ev["tags"], Json({{"host_kind", "collector"}}));
  EXPECT_FALSE(ev.contains("server_name"));
  EXPECT_FALSE(ev["contexts"].contains(std::string(kLogFieldsContext))) << "a report that is not an alert loses the log fields";
  // Stack traces are attached to every report, not only to crashes.
  ASSERT_TRUE(ev.contains("threads")) << ev.dump();
  const Json& thread = ev["threads"]["values"][0];
  EXPECT_EQ(thread["current"], true);
  EXPECT_GT(thread["stacktrace"]["frames"].size(), 2U);
  EXPECT_NE(thread["stacktrace"]["frames"].dump().find("qel_observability_tests"), std::string::npos);
}

TEST_F(SentryClientTest, AlertIsThrottledPerFingerprintAndHour) {
  const std::vector<Field> fields = {{"tags.fingerprint", "disk:D"}, {"used_pct", 97}};
  log(Level::Error, "qel::alert", "data disk overloaded", fields);
  clock_->advance(10min);
  log(Level::Error, "qel::alert", "data disk overloaded", fields);
  clock_->advance(50min);
  log(Level::Error, "qel::alert", "data disk overloaded", fields);

  const auto envelopes = sent();
  ASSERT_EQ(envelopes.size(), 2U);
  EXPECT_FALSE(envelopes[0].event.contains("extra"));
  EXPECT_EQ(envelopes[1].event["extra"]["suppressed_since_last"], 1);
  for (const auto& e : envelopes) {
    EXPECT_EQ(e.event["fingerprint"], Json::array({"disk:D"}));
    EXPECT_EQ(e.event["tags"]["fingerprint"], "disk:D");
    EXPECT_EQ(e.event["contexts"][std::string(kLogFieldsContext)]["used_pct"], 97) << "alerts keep their fields";
  }
}

TEST_F(SentryClientTest, InfoAndWarnBecomeBreadcrumbsOfTheNextReport) {
  log(Level::Debug, "qel::mcp", "not kept");
  log(Level::Info, "qel::mcp", "server spawned", {{"pid", 42}});
  log(Level::Warn, "qel::ws", "reconnecting");
  log(Level::Error, "qel::ws", "session lost");

  const auto envelopes = sent();
  ASSERT_EQ(envelopes.size(), 1U);
  const Json& values = envelopes[0].event["breadcrumbs"]["values"];
  ASSERT_EQ(values.size(), 2U);
  EXPECT_EQ(values[0]["type"], "log");
  EXPECT_EQ(values[0]["category"], "qel::mcp");
  EXPECT_EQ(values[0]["message"], "server spawned");
  EXPECT_EQ(values[0]["level"], "info");
  EXPECT_FALSE(values[0].contains("data"));
  EXPECT_EQ(values[1]["level"], "warning");
}

TEST_F(SentryClientTest, KeepsTheLastHundredBreadcrumbs) {
  for (int i = 0; i < 150; ++i) client().add_breadcrumb({.category = "ws.frame", .message = fmt::format("b{}", i)});
  log(Level::Error, "qel::ws", "session lost");

  const auto envelopes = sent();
  ASSERT_EQ(envelopes.size(), 1U);
  const Json& values = envelopes[0].event["breadcrumbs"]["values"];
  ASSERT_EQ(values.size(), kMaxBreadcrumbs);
  EXPECT_EQ(values.front()["message"], "b50");
  EXPECT_EQ(values.back()["message"], "b149");
}

TEST_F(SentryClientTest, DroppingTheGuardSendsWhatIsQueued) {
  log(Level::Error, "qel_executor", "first");
  log(Level::Error, "qel_executor", "second");
  guard_.reset();
  EXPECT_EQ(sink_.requests().size(), 2U);
}

class SentryMaskingTest : public SentryClientTest {
 protected:
  SentryMaskingTest() {
    mask_known_ = [](std::string_view text) {
      std::string out(text);
      for (std::size_t at; (at = out.find("srv-db-01")) != std::string::npos;) out.replace(at, 9, "<host-1>");
      return out;
    };
    guard_.reset();
    guard_ = init({.dsn = fmt::format("http://pubkey@127.0.0.1:{}/42", sink_.port()),
                   .clock = clock_,
                   .mask_known = mask_known_});
  }
};

TEST_F(SentryMaskingTest, PlantedSecretsNeverReachTheService) {
  client().add_breadcrumb(
      {.category = "ws.frame", .message = "Authorization: Bearer hunter2", .data = {{"api_key", "hunter2"}}});
  log(Level::Info, "qel::db", "connected with password=hunter2");
  const std::vector<Field> fields = {
      {"tags.fingerprint", "db:auth"}, {"password", "hunter2"}, {"Пароль", "hunter2"},
      {"detail", "token=hunter2 on srv-db-01"}, {"pwd", "hunter2"}};
  log(Level::Error, "qel::alert", "login to srv-db-01 failed: password=hunter2", fields);
  log(Level::Error, "qel_executor", "plain error secret=hunter2", {{"password", "hunter2"}});

  const auto envelopes = sent();
  ASSERT_EQ(envelopes.size(), 2U);
  for (const auto& request : sink_.requests()) {
    EXPECT_EQ(request.body.find("hunter2"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("srv-db-01"), std::string::npos) << request.body;
  }
  const Json& alert_fields = envelopes[0].event["contexts"][std::string(kLogFieldsContext)];
  // With known values masked a secret-named field is spelt as every secret is.
  for (const char* name : {"password", "Пароль", "pwd"}) EXPECT_EQ(alert_fields[name], log_mask::kHiddenSecret) << name;
  EXPECT_NE(alert_fields["detail"].get<std::string>().find("<host-1>"), std::string::npos);
}

}  // namespace
}  // namespace qel_observability::sentry_client
