#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qel_base/json.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_observability/sentry_client.hpp"
#include "sentry_crash.hpp"

namespace qel_observability::sentry_client {
namespace {

using namespace std::chrono_literals;
using Json = qel_base::json::Value;

class SentryCrashTest : public ::testing::Test {
 protected:
  SentryCrashTest() {
    const char* old = std::getenv("LOCALAPPDATA");
    if (old) saved_ = old;
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    std::filesystem::create_directories(dir());
  }
  ~SentryCrashTest() override {
    guard_.reset();
    if (saved_) ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path dir() const { return *crash_dir(); }
  std::filesystem::path crash_file() const { return dir() / "crash-77-1700000000.txt"; }

  void plant() {
    std::ofstream(crash_file()) << "signal SIGSEGV 11\nframes\n"
                                << "/opt/qel/bin/qel-agent(crash_here+0x1a) [0x55d0c0de1a]\n"
                                << "/lib/libc.so.6(__libc_start_main+0x80) [0x7f0000a080]\n";
  }

  // The program sends its crash files once it knows whether its known
  // values are loaded; `mask_known` stands for them.
  void start(KnownValues values = KnownValues::Unavailable, log_mask::KnownMask mask_known = {}) {
    guard_ = init({.dsn = fmt::format("http://pubkey@127.0.0.1:{}/42", sink_.port()), .mask_known = std::move(mask_known)});
    guard_->client()->send_crash_files(values);
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / fmt::format("qel-sentry-crash-{}", ::getpid());
  std::optional<std::string> saved_;
  qel_fakes::HttpSink sink_;
  std::optional<ClientGuard> guard_;
};

Json event_of(const std::string& body) {
  const auto last = body.rfind('\n', body.size() - 2);
  return Json::parse(body.substr(last + 1));
}

TEST_F(SentryCrashTest, PendingCrashIsSentWithItsFramesAndRemoved) {
  plant();
  start();
  ASSERT_TRUE(guard_->client()->flush(10s));
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), 1U);
  const Json ev = event_of(requests[0].body);
  EXPECT_EQ(ev["level"], "fatal");
  EXPECT_EQ(ev["message"]["formatted"], "crash: SIGSEGV");
  const Json& ex = ev["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "SIGSEGV");
  const Json& frames = ex["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0]["function"], "__libc_start_main") << "outermost first";
  EXPECT_EQ(frames[1]["function"], "crash_here");
  EXPECT_EQ(frames[1]["package"], "qel-agent") << "no known values: the file's name alone";
  EXPECT_EQ(frames[1]["instruction_addr"], "0x55d0c0de1a");
  EXPECT_EQ(ev["contexts"]["os"]["name"], "Linux");
  EXPECT_EQ(ev["contexts"]["runtime"]["name"], "c++");
  EXPECT_FALSE(std::filesystem::exists(crash_file()));
}

// A frame's folders are sent only where the known values mask them.
TEST_F(SentryCrashTest, AFramesFoldersAreSentOnlyMaskedByTheKnownValues) {
  const auto known = [](std::string_view text) {
    std::string out(text);
    if (const auto at = out.find("/opt/qel"); at != std::string::npos) out.replace(at, 8, "/opt/host_0000000a");
    return out;
  };
  struct Case {
    KnownValues values;
    bool with_mask;
    std::string package;
  };
  const Case cases[] = {
      {KnownValues::Loaded, true, "/opt/host_0000000a/bin/qel-agent"},
      {KnownValues::Loaded, false, "qel-agent"},
      {KnownValues::Unavailable, true, "qel-agent"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    plant();
    start(c.values, c.with_mask ? log_mask::KnownMask(known) : log_mask::KnownMask());
    ASSERT_TRUE(guard_->client()->flush(10s));
    const auto requests = sink_.requests();
    ASSERT_EQ(requests.size(), ++sent);
    const Json ev = event_of(requests.back().body);
    EXPECT_EQ(ev["exception"]["values"][0]["stacktrace"]["frames"][1]["package"], c.package);
    guard_.reset();
  }
}

// Nothing is sent before the program says its known values are loaded or cannot be.
TEST_F(SentryCrashTest, ACrashFileWaitsForTheProgramsKnownValues) {
  plant();
  guard_ = init({.dsn = fmt::format("http://pubkey@127.0.0.1:{}/42", sink_.port())});
  ASSERT_TRUE(guard_->client()->flush(10s));
  EXPECT_TRUE(sink_.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(crash_file()));
}

TEST_F(SentryCrashTest, RefusedCrashStaysForTheNextStart) {
  sink_.respond_with(500);
  plant();
  start();
  ASSERT_TRUE(guard_->client()->flush(10s));
  EXPECT_EQ(sink_.requests().size(), 1U);
  EXPECT_TRUE(std::filesystem::exists(crash_file()));
}

TEST(SentryCrashParseTest, TextThatIsNotACrashFileGivesNoReport) {
  EXPECT_FALSE(crash_report("hello\n", {}));
  EXPECT_EQ(parse_frame("[0x1234]").function, "[0x1234]");
}

}  // namespace
}  // namespace qel_observability::sentry_client
