#include <gtest/gtest.h>

#include <sstream>

#include "file_testing.hpp"
#include "logging_setup_detail.hpp"
#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_observability/logging_setup.hpp"
#include "qel_observability/seq.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_observability {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

TEST(LoggingSetup, DirectivesComeFromTheEnvironmentWhenUsable) {
  struct Case {
    std::optional<std::string> env;
    bool debug_enabled;
  };
  const LoggingConfig config{.default_directives = "info,qel_executor=info"};
  for (const auto& c : {Case{std::nullopt, false}, Case{"debug", true}, Case{"verbose", false},
                        Case{"debug,\xff=info", false}, Case{"", false}}) {
    ScopedEnv env("QEL_LOG", c.env);
    const auto filter = directives_from_env(config);
    EXPECT_EQ(filter.enabled(Level::Debug, "qel::x"), c.debug_enabled) << c.env.value_or("(unset)");
    EXPECT_TRUE(filter.enabled(Level::Info, "qel::x"));
  }
}

class InstalledLogging : public ::testing::Test {
 protected:
  InstalledLogging() : previous_(replace_for_tests(nullptr)) {}
  ~InstalledLogging() override { replace_for_tests(previous_); }

  LoggingConfig config(std::shared_ptr<Layer> extra) {
    return LoggingConfig{.default_directives = "info",
                         .file_prefix = "collector",
                         .max_files = 7,
                         .extra_layers = {std::move(extra)},
                         .error_stream = [this](std::string_view t) { stderr_ += t; },
                         .colour = false,
                         .clock = clock_};
  }

  // The known-value mask of one planted host.
  static std::string mask_planted_host(std::string_view text) {
    std::string out(text);
    for (std::size_t at; (at = out.find("srv-prod-01")) != std::string::npos;) out.replace(at, 11, "host_a1b2c3d4");
    return out;
  }

  std::shared_ptr<Subscriber> previous_;
  TempDir tmp_;
  ScopedEnv app_data_{"LOCALAPPDATA", tmp_.path().string()};
  ScopedEnv directives_{"QEL_LOG", std::nullopt};
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  std::string stderr_;
};

TEST_F(InstalledLogging, EveryLayerGetsTheFilteredEventsAndTheFileGetsJsonLines) {
  auto capture = std::make_shared<testing::CaptureLayer>();
  {
    auto guard = init_logging(config(capture));
    EXPECT_TRUE(guard.has_file_output());
    debug("qel::t", "filtered out");
    info("qel::t", "started", {{"mode", "collector"}});
  }
  EXPECT_EQ(capture->events().size(), 1u);
  EXPECT_NE(stderr_.find(" INFO qel::t: started mode=\"collector\"\n"), std::string::npos) << stderr_;
  const auto text = read_file(tmp_.path() / "com.qel.desktop" / "logs" / "collector.2024-01-01.log");
  EXPECT_TRUE(text.starts_with(R"({"timestamp":")")) << text;
  EXPECT_NE(text.find(R"("level":"INFO","fields":{"message":"started","mode":"collector"},"target":"qel::t"})"
                      "\n"),
            std::string::npos)
      << text;
}

TEST_F(InstalledLogging, AnExistingSubscriberIsKept) {
  testing::ScopedCapture existing;
  auto guard = init_logging(config(std::make_shared<testing::CaptureLayer>()));
  EXPECT_FALSE(guard.has_file_output());
  info("qel::t", "to the existing one");
  EXPECT_EQ(existing->events().size(), 1u);
  EXPECT_EQ(stderr_, "");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "com.qel.desktop")) << "no log file is opened or pruned";
}

TEST_F(InstalledLogging, PlantedSecretsReachNeitherTheFileNorTheErrorStream) {
  auto layers_config = config(std::make_shared<testing::CaptureLayer>());
  layers_config.mask_known = mask_planted_host;
  {
    auto guard = init_logging(std::move(layers_config));
    Span span(Level::Info, "qel::t", "job", {{"dsn", "postgres://svc:SpanPw-77@db/x"}});
    error("qel::t", "job failed password=hunter2 on srv-prod-01",
          {{"url", "https://admin:UrlPw-42@srv-prod-01/db"},
           {"pwd", "PlainPw-9"},
           {"detail", DebugText{"Bearer eyJhbGciOiJIUzI1NiJ9.abc.def"}},
           {"attempt", 3}});
  }
  const auto file = read_file(tmp_.path() / "com.qel.desktop" / "logs" / "collector.2024-01-01.log");
  for (const std::string_view secret : {"hunter2", "UrlPw-42", "PlainPw-9", "SpanPw-77", "eyJhbGciOiJIUzI1NiJ9", "srv-prod-01"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
    EXPECT_EQ(stderr_.find(secret), std::string::npos) << secret << " in " << stderr_;
  }
  EXPECT_NE(file.find("host_a1b2c3d4"), std::string::npos) << file;
  EXPECT_NE(stderr_.find("attempt=3"), std::string::npos) << stderr_;
}

// A text of megabytes from outside costs each line a few hundred characters
// and names its length; it is masked before the cut, so that the cut
// leaves no piece of a value the mask would have hidden.
TEST_F(InstalledLogging, AFieldOfMegabytesIsWrittenAsItsMaskedHeadAndItsLength) {
  auto layers_config = config(std::make_shared<testing::CaptureLayer>());
  layers_config.mask_known = mask_planted_host;
  std::string huge;
  for (int i = 0; i < 295; ++i) huge += "я";
  huge += "srv-prod-01 password=hunter2 ";
  huge += std::string(2'000'000, 'q');
  {
    auto guard = init_logging(std::move(layers_config));
    info("qel::t", "frame", {{"type", huge}, {"detail", DebugText{huge}}});
  }
  const auto file = read_file(tmp_.path() / "com.qel.desktop" / "logs" / "collector.2024-01-01.log");
  const std::string length = std::to_string(qel_base::unicode::count_scalars(huge)) + " characters in all";
  for (const std::string& text : {file, stderr_}) {
    EXPECT_LT(text.size(), 4'000u);
    EXPECT_EQ(text.find("srv-p"), std::string::npos) << text;
    EXPECT_NE(text.find("host_"), std::string::npos) << text;
    EXPECT_NE(text.find(length), std::string::npos) << text;
  }
}

// A field whose name marks a secret, logged where known values are masked
// (the mask the programs install, which hides a stored secret as
// «[скрыто: секрет]»), is written in the one spelling the message gives the
// same secret, in the daily file, on the error stream and in the log
// server's record; a length beside it stays a number and a personal value's
// field stays "***".
TEST_F(InstalledLogging, ASecretNamedFieldIsSpeltAsTheMessageSpellsTheSecretWhereKnownValuesAreMasked) {
  static constexpr std::string_view kSecret = "Qp7Vn3Lx9Tc4";
  struct Installed {
    Installed() {
      log_mask::install_known_mask([](std::string_view text) {
        std::string out(text);
        for (std::size_t at; (at = out.find(kSecret)) != std::string::npos;)
          out.replace(at, kSecret.size(), log_mask::kHiddenSecret);
        return out;
      });
    }
    ~Installed() { log_mask::install_known_mask({}); }
  } installed;
  qel_fakes::HttpSink sink;
  std::ostringstream seq_errors;
  auto seq = seq::SeqLayer::create({.ingest_url = sink.url() + "/", .api_key = "k"},
                                   {.clock = clock_, .error_stream = &seq_errors, .ticks = seq::TickSource::Manual});
  ASSERT_TRUE(seq);
  const std::string secret(kSecret);
  const std::vector<std::string> names = {"password", "Token", "client_secret", "Пароль", "pwd"};
  {
    auto guard = init_logging(config(seq));
    info("qel::t", "login failed password=" + secret,
         {{names[0], secret}, {names[1], secret}, {names[2], secret}, {names[3], secret}, {names[4], secret},
          {"password_length", std::uint64_t{12}}, {"user", "ivan"}});
  }
  seq->tick();
  ASSERT_TRUE(sink.wait_for_requests(1));
  const auto record = qel_base::json::Value::parse(sink.requests()[0].body);
  const auto file = read_file(tmp_.path() / "com.qel.desktop" / "logs" / "collector.2024-01-01.log");
  const auto line = qel_base::json::Value::parse(file.substr(0, file.find('\n')))["fields"];
  const std::string spelt = "password=" + std::string(log_mask::kHiddenSecret);
  EXPECT_EQ(line.value("message", ""), "login failed " + spelt);
  EXPECT_EQ(record.value("@m", ""), "login failed " + spelt);
  EXPECT_NE(stderr_.find("login failed " + spelt), std::string::npos) << stderr_;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(line.value(name, ""), log_mask::kHiddenSecret);
    EXPECT_EQ(record.value(name, ""), log_mask::kHiddenSecret);
    EXPECT_NE(stderr_.find(" " + name + "=\"" + std::string(log_mask::kHiddenSecret) + "\""), std::string::npos) << stderr_;
  }
  for (const auto& written : {line, record}) {
    EXPECT_EQ(written["password_length"], 12);
    EXPECT_EQ(written["user"], "***");
  }
  EXPECT_NE(stderr_.find(" password_length=12"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find(" user=\"***\""), std::string::npos) << stderr_;
  for (const std::string& text : {file, stderr_, sink.requests()[0].body}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(InstalledLogging, UnknownLogFolderSaysSoOnceAndRunsWithoutFiles) {
  EXPECT_EQ(detail::build_file_writer(std::nullopt, config(nullptr)), nullptr);
  EXPECT_EQ(stderr_, "qel_observability::file: local application data folder is unknown; file output is disabled\n");
}

}  // namespace
}  // namespace qel_observability
