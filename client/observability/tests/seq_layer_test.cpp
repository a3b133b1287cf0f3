#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "qel_base/json.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_observability/seq.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "seq_batcher.hpp"

namespace qel_observability::seq {
namespace {

using namespace std::chrono_literals;
using Json = qel_base::json::Value;

std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SeqLayerTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds timeout = 5s) {
    layer_ = SeqLayer::create({.ingest_url = sink_.url() + "/", .api_key = "seq-key", .timeout = timeout},
                              {.clock = clock_, .error_stream = &errors_, .ticks = TickSource::Manual});
    ASSERT_TRUE(layer_);
    layer_->with_property("app", "qel-client").with_property("host_kind", "collector");
  }

  void log_events(int count, std::string_view message = "tick", std::vector<Field> fields = {}) {
    for (int i = 0; i < count; ++i) {
      layer_->on_event(Event{.level = Level::Info, .target = "qel_executor", .message = message, .fields = fields});
    }
  }

  // Ends the shipping thread, so that everything it had to say is in errors_.
  std::string stop() {
    layer_.reset();
    return errors_.str();
  }

  qel_fakes::HttpSink sink_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  std::ostringstream errors_;
  std::shared_ptr<SeqLayer> layer_;
};

TEST_F(SeqLayerTest, FiftyLinesMakeABatchAndATickSendsTheRest) {
  start();
  log_events(51);
  ASSERT_TRUE(sink_.wait_for_requests(1));
  layer_->tick();
  ASSERT_TRUE(sink_.wait_for_requests(2));

  const auto requests = sink_.requests();
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/events/raw");
    EXPECT_EQ(r.header("X-Seq-ApiKey"), "seq-key");
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.serilog.clef");
    EXPECT_FALSE(r.body.ends_with('\n'));
  }
  ASSERT_EQ(lines_of(requests[0].body).size(), 50U);
  const auto last = lines_of(requests[1].body);
  ASSERT_EQ(last.size(), 1U);
  EXPECT_EQ(last[0], R"({"@l":"Information","@m":"tick","@t":"2024-01-01T00:00:00.000Z","app":"qel-client",)"
                     R"("host_kind":"collector","target":"qel_executor"})");
  EXPECT_EQ(stop(), "");
}

// The shipper's thread carries its name in the process listing.
TEST_F(SeqLayerTest, TheShipperThreadIsNamed) {
  start();
  // A batch it posted: by then it has named itself.
  log_events(50);
  ASSERT_TRUE(sink_.wait_for_requests(1));
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named = named || name == "qel-seq-batcher";
  }
  EXPECT_TRUE(named);
}

TEST_F(SeqLayerTest, TickWithNothingWaitingSendsNothing) {
  start();
  layer_->tick();
  log_events(1);
  layer_->tick();
  ASSERT_TRUE(sink_.wait_for_requests(1));
  stop();
  EXPECT_EQ(sink_.requests().size(), 1U);
}

TEST_F(SeqLayerTest, FullChannelDropsLinesWithoutWaitingAndSaysSoOnce) {
  start();
  sink_.stall();
  log_events(50);
  ASSERT_TRUE(sink_.wait_for_requests(1));  // the shipping thread now waits for the answer
  log_events(kChannelCapacity + 5);
  sink_.release();
  const std::string errors = stop();

  EXPECT_EQ(errors, "qel_observability::SeqLayer: channel buffer full, events are being dropped\n");
  std::size_t shipped = 0;
  for (const auto& r : sink_.requests()) shipped += lines_of(r.body).size();
  EXPECT_EQ(shipped, 50 + kChannelCapacity);
}

struct StatusCase {
  unsigned status;
  const char* error_line;
};

class SeqStatus : public SeqLayerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SeqStatus, RefusedBatchIsReportedOnTheErrorStreamOnly) {
  qel_observability::testing::ScopedCapture log;
  start();
  sink_.respond_with(GetParam().status);
  for (std::size_t batch = 1; batch <= 2; ++batch) {
    log_events(1);
    layer_->tick();
    ASSERT_TRUE(sink_.wait_for_requests(batch));
  }
  EXPECT_EQ(stop(), fmt::format("{0}{0}", GetParam().error_line)) << "one line per failed batch";
  EXPECT_TRUE(log->events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeqStatus,
    ::testing::Values(StatusCase{204, ""},
                    StatusCase{401, "qel_observability::SeqLayer: Seq returned 401 Unauthorized (batch dropped)\n"},
                    StatusCase{500, "qel_observability::SeqLayer: Seq returned 500 Internal Server Error (batch "
                                    "dropped)\n"}));

TEST_F(SeqLayerTest, TimeoutIsReportedOnTheErrorStreamOnly) {
  start(200ms);
  sink_.stall();
  log_events(1);
  layer_->tick();
  ASSERT_TRUE(sink_.wait_for_requests(1));
  const std::string errors = stop();
  EXPECT_TRUE(errors.starts_with("qel_observability::SeqLayer: HTTP error to Seq endpoint: ")) << errors;
  EXPECT_TRUE(errors.ends_with(" (batch dropped)\n")) << errors;
  EXPECT_EQ(std::ranges::count(errors, '\n'), 1);
}

TEST_F(SeqLayerTest, PlantedSecretsNeverReachTheServer) {
  start();
  log_events(1, "login failed password=hunter2",
             {{"password", "hunter2"}, {"Pwd", "hunter2"}, {"detail", "Bearer hunter2"}});
  layer_->tick();
  ASSERT_TRUE(sink_.wait_for_requests(1));
  const auto body = sink_.requests()[0].body;
  EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
  const Json record = Json::parse(body);
  EXPECT_EQ(record["password"], "***");
  EXPECT_EQ(record["Pwd"], "***");
}

TEST_F(SeqLayerTest, ApiKeyThatWouldBreakTheRequestIsRefused) {
  layer_ = SeqLayer::create({.ingest_url = sink_.url(), .api_key = "k\r\nX-Injected: 1"},
                            {.error_stream = &errors_, .ticks = TickSource::Manual});
  ASSERT_TRUE(layer_);
  log_events(1);
  layer_->tick();
  EXPECT_EQ(stop(),
            "qel_observability::SeqLayer: HTTP error to Seq endpoint: invalid value for header X-Seq-ApiKey (batch "
            "dropped)\n");
  EXPECT_TRUE(sink_.requests().empty());
}

TEST_F(SeqLayerTest, ZeroFlushPeriodIsRefused) {
  EXPECT_FALSE(SeqLayer::create({.ingest_url = sink_.url(), .api_key = "k", .flush_period = 0ms},
                                {.error_stream = &errors_}));
  EXPECT_EQ(errors_.str(), "`period` must be non-zero.\n");
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(ConfigFromEnv, NeedsBothAddressAndKey) {
  const struct {
    const char* url;
    const char* key;
    bool on;
  } cases[] = {{nullptr, nullptr, false},          {"http://127.0.0.1:1", nullptr, false},
               {"http://127.0.0.1:1", "", false},  {"", "key", false},
               {"\xff", "key", false},             {"http://127.0.0.1:1", "key", true}};
  for (const auto& c : cases) {
    const ScopedEnv url("QEL_SEQ_INGEST_URL", c.url);
    const ScopedEnv key("QEL_SEQ_API_KEY", c.key);
    EXPECT_EQ(config_from_env() != nullptr, c.on) << (c.url ? c.url : "<unset>") << " " << (c.key ? c.key : "<unset>");
  }
}

}  // namespace
}  // namespace qel_observability::seq

namespace qel_observability::seq {
namespace {

// Counts the pieces that reach the stream's buffer.
class PieceCounter final : public std::streambuf {
 public:
  int pieces = 0;
  std::string text;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++pieces;
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    ++pieces;
    if (c != traits_type::eof()) text.push_back(traits_type::to_char_type(c));
    return c;
  }
};

TEST(SeqErrorLines, EachLineReachesTheStreamInOnePiece) {
  PieceCounter counter;
  std::ostream out(&counter);
  batcher::ErrorLines lines(out);
  lines.write("qel_observability::SeqLayer: HTTP error to Seq endpoint: refused (batch dropped)");
  lines.write("second");
  EXPECT_EQ(counter.pieces, 2);
  EXPECT_EQ(counter.text, "qel_observability::SeqLayer: HTTP error to Seq endpoint: refused (batch dropped)\nsecond\n");
}

}  // namespace
}  // namespace qel_observability::seq
