// The collector's report of a real crash (a signal to its own process), sent
// at its next start: started from a folder whose path holds the profile's
// host and a login the mapping alone knows, its frames keep their folders,
// each of those values under the pseudonym its mapping row holds.
#include <signal.h>
#include <sys/types.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector_folder.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_fakes/crash_envelope.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/built_program.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::main::crash_report {
namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using Json = nlohmann::json;

constexpr std::string_view kHost = "rk-sql7.yug.lan";
constexpr std::string_view kLogin = "gorbunova";  // in no profile: a value of the mapping alone
constexpr std::string_view kHostPseudonym = "host_5e1f0a2b";
constexpr std::string_view kLoginPseudonym = "user_7d3c9b1e";

class CollectorCrashReport : public ::testing::Test {
 protected:
  CollectorCrashReport() {
    const fs::path data = dir_.path() / "local" / "com.qel.desktop";
    fs::create_directories(data);
    testing::put_profile(data / "qel.db", {{"commit_state", "committed"}, {"cluster_address", kHost}});
    auto handle = qel_exec_core::db::open_migrated((data / "qel.db").string());
    EXPECT_TRUE(handle.has_value());
    namespace mapping = qel_exec_core::db::mapping;
    using qel_exec_core::anonymizer::MaskCategory;
    for (const auto& [pseudonym, value, category] :
         {std::tuple{kHostPseudonym, kHost, MaskCategory::Host}, std::tuple{kLoginPseudonym, kLogin, MaskCategory::User}}) {
      const auto row = mapping::insert_alias(handle->connection.get(), *qel_platform::system_clock(),
                                             {.pseudonym = std::string(pseudonym), .real_value = std::string(value),
                                              .source = "structural", .category = category});
      EXPECT_TRUE(row.has_value());
    }
    fs::create_directories(folder_);
    fs::create_symlink(qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"), folder_ / "qel-executor");
  }

  // The collector by its link, its reports sent to the sink, once it logs.
  void start() {
    auto environment = testing::collector_environment(dir_.path());
    environment["QEL_SENTRY_DSN"] = fmt::format("http://pubkey@127.0.0.1:{}/42", sentry_.port());
    auto child = process::Child::spawn({.program = folder_ / "qel-executor",
                                        .args = {"--collector"},
                                        .inherit_environment = false,
                                        .set_environment = environment,
                                        .stdin_mode = process::Stdio::Null,
                                        .stdout_mode = process::Stdio::Null});
    ASSERT_TRUE(child.has_value());
    collector_.emplace(std::move(*child));
    ASSERT_TRUE(read_until("qel-executor --collector: started")) << log_;
  }

  bool read_until(std::string_view text) {
    for (;;) {
      auto line = collector_->read_stderr_line();
      if (!line || !*line) return false;
      log_ += **line + "\n";
      if ((*line)->find(text) != std::string::npos) return true;
    }
  }

  void end(int signal) {
    ASSERT_EQ(::kill(static_cast<pid_t>(collector_->id()), signal), 0);
    (void)collector_->wait();
    collector_.reset();
  }

  qel_platform::testing::TempDir dir_{"qel-executor-crash-"};
  fs::path folder_ = dir_.path() / "srv" / kHost / kLogin / "qel";
  qel_fakes::HttpSink sentry_;
  std::optional<process::Child> collector_;
  std::string log_;
};

TEST_F(CollectorCrashReport, AReportFromACrashFileNamesTheProfilesAndTheMappingsValuesByTheirPseudonyms) {
  for (const int signal : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(signal);
    const std::size_t before = sentry_.requests().size();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(end(signal));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(sentry_.wait_for_requests(before + 1, std::chrono::seconds(60))) << log_;
    // A clean stop, so that the delivered file is gone before the next crash.
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));
    const std::string body = sentry_.requests()[before].body;
    const Json event = qel_fakes::crash_event(body);
    EXPECT_EQ(event.value("level", ""), "fatal");
    for (const std::string_view real : {std::string_view("rk-sql7"), kLogin}) {
      EXPECT_EQ(body.find(real), std::string::npos) << real << " in " << body.substr(0, 3000);
    }
    const std::string named = fmt::format("/{}/{}/qel/qel-executor", kHostPseudonym, kLoginPseudonym);
    const std::vector<std::string> paths = qel_fakes::frame_packages(event);
    EXPECT_TRUE(std::ranges::any_of(paths, [&](const std::string& p) { return p.find(named) != std::string::npos; }))
        << named << " in none of " << Json(paths).dump().substr(0, 3000);
  }
}

}  // namespace
}  // namespace qel_executor::main::crash_report
