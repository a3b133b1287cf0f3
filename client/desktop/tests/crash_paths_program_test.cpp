// Crash reports of the built program carry no known value: started from a
// folder whose path names the profile's host and login, or from the
// login's home folder, the program's live error report and the report of a
// real crash (a signal to its own process, sent at the next start) name
// those folders as the answers do, the home folder in one spelling.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "qel_fakes/crash_envelope.hpp"
#include "qel_fakes/http_sink.hpp"
#include "known_values_program.hpp"

namespace qel_desktop::testing::crash_paths {
namespace {

using Json = nlohmann::json;

struct Place {
  const char* name;
  // The folder the program is started from, under the test's own folder:
  // /home cannot be written here, so a folder named so stands for it.
  std::string folder;
};

class CrashPathsProgramTest : public KnownValuesProgram, public ::testing::WithParamInterface<int> {
 protected:
  // The program by a link in `folder`, its reports sent to the sink.
  void open(const fs::path& folder, const Json& script = Json{{"server", "1c-rac"}}) {
    fs::create_directories(folder);
    const fs::path program = folder / "qel-desktop";
    if (!fs::exists(program)) fs::create_symlink(program_path(), program);
    auto child = start(script, {{"QEL_SENTRY_DSN", fmt::format("http://pubkey@127.0.0.1:{}/42", sentry_.port())}}, program);
    ASSERT_TRUE(child);
    ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
  }

  // Ends the program by `signal` sent to its own process, as a crash does.
  void crash(int signal) {
    link_.reset();
    ASSERT_EQ(::kill(static_cast<pid_t>(program_->id()), signal), 0);
    (void)program_->wait();
    program_.reset();
  }

  // The events of the reports the sink holds, once `count` came.
  std::vector<Json> reports(std::size_t count) const {
    EXPECT_TRUE(sentry_.wait_for_requests(count, std::chrono::seconds(60)));
    std::vector<Json> out;
    for (const auto& request : sentry_.requests()) out.push_back(qel_fakes::crash_event(request.body));
    return out;
  }

  qel_fakes::HttpSink sentry_;
};

// The home folder's user as a report's frames spell it.
std::set<std::string> home_spellings(const std::vector<std::string>& paths) {
  static const std::regex home("/home/([^/]+)/");
  std::set<std::string> out;
  for (const std::string& path : paths) {
    std::smatch m;
    if (std::regex_search(path, m, home)) out.insert(m[1]);
  }
  return out;
}

TEST_P(CrashPathsProgramTest, ReportsLiveAndFromACrashFileNameTheProgramsFoldersAsTheAnswersDo) {
  const int signal = GetParam() == 0 ? SIGABRT : SIGSEGV;
  for (const Place& place : {Place{"host and login", fmt::format("srv/{}/{}/qel", kHost, kLogin)},
                             Place{"home folder", fmt::format("home/{}/qel", kLogin)}}) {
    SCOPED_TRACE(place.name);
    const fs::path folder = root_ / place.folder;
    const std::size_t before = sentry_.requests().size();
    ASSERT_NO_FATAL_FAILURE(open(folder));
    ASSERT_NO_FATAL_FAILURE(set_known_values());
    // An error the page logs is a live report with the stack of its thread.
    link_->request("qel.log.write", Json{{"level", "error"}, {"message", "сбой окна"}});
    const std::vector<Json> live = reports(before + 1);
    ASSERT_NO_FATAL_FAILURE(crash(signal));
    ASSERT_NO_FATAL_FAILURE(open(folder));
    const std::vector<Json> all = reports(before + 2);
    stop();
    ASSERT_GE(all.size(), before + 2);
    std::vector<std::string> live_paths;
    std::vector<std::string> crash_paths;
    for (std::size_t i = before; i < all.size(); ++i) {
      const Json& event = all[i];
      const std::string text = event.dump();
      for (const std::string& real : {std::string("rk-sql7"), std::string(kLogin), std::string(kStored)}) {
        EXPECT_EQ(text.find(real), std::string::npos) << real << " in " << text.substr(0, 3000);
      }
      auto& paths = event.value("level", "") == "fatal" ? crash_paths : live_paths;
      for (const std::string& package : qel_fakes::frame_packages(event)) paths.push_back(package);
    }
    ASSERT_FALSE(live_paths.empty());
    ASSERT_FALSE(crash_paths.empty()) << "no report of the crash came";
    // The program's own frames keep their folders, named as the answers name them.
    const auto named = [&](const std::vector<std::string>& paths) {
      return std::ranges::count_if(paths, [&](const std::string& p) { return p.find("/qel/qel-desktop") != std::string::npos; });
    };
    EXPECT_GT(named(live_paths), 0);
    EXPECT_GT(named(crash_paths), 0);
    const std::set<std::string> live_home = home_spellings(live_paths);
    const std::set<std::string> crash_home = home_spellings(crash_paths);
    EXPECT_EQ(live_home, crash_home);
    EXPECT_LE(live_home.size(), 1u);
  }
}

// A host and a login no profile names, first met in an answer: the
// mapping's values alone.
constexpr std::string_view kAnswerHost = "bk-app3.sev.lan";
constexpr std::string_view kAnswerLogin = "gorbunova";

// Started from a folder whose path holds a host and a login an earlier
// answer named, the report of a crash sent at the next start, before any
// call, names them by the pseudonyms that answer gave them, as the live
// report of the run that met them does.
TEST_P(CrashPathsProgramTest, AReportFromACrashFileNamesTheValuesOfEarlierAnswersByTheirPseudonyms) {
  const int signal = GetParam() == 0 ? SIGABRT : SIGSEGV;
  const fs::path folder = root_ / fmt::format("srv/{}/{}/qel", kAnswerHost, kAnswerLogin);
  ASSERT_NO_FATAL_FAILURE(open(folder, listing_script(kAnswerHost, kAnswerLogin)));
  join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", kHost}}; });
  const Json listed = call_cluster("c-1", "listing", Json::object())["payload"]["result"];
  const std::string host = listed.value("host", "");
  const std::string login = listed.value("login", "");
  ASSERT_TRUE(host.starts_with("host_")) << listed.dump();
  ASSERT_TRUE(login.starts_with("user_")) << listed.dump();
  link_->request("qel.log.write", Json{{"level", "error"}, {"message", "сбой окна"}});
  ASSERT_EQ(reports(1).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(crash(signal));
  ASSERT_NO_FATAL_FAILURE(open(folder));
  const std::vector<Json> all = reports(2);
  stop();
  ASSERT_EQ(all.size(), 2u);
  const std::string named = fmt::format("/{}/{}/qel/qel-desktop", host, login);
  for (const Json& event : all) {
    SCOPED_TRACE(event.value("level", ""));
    const std::string text = event.dump();
    for (const std::string_view real : {std::string_view("bk-app3"), kAnswerLogin}) {
      EXPECT_EQ(text.find(real), std::string::npos) << real << " in " << text.substr(0, 3000);
    }
    const std::vector<std::string> paths = qel_fakes::frame_packages(event);
    EXPECT_TRUE(std::ranges::any_of(paths, [&](const std::string& p) { return p.find(named) != std::string::npos; }))
        << named << " in none of " << Json(paths).dump().substr(0, 3000);
  }
  EXPECT_EQ(all[1].value("level", ""), "fatal");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashPathsProgramTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param == 0 ? "SIGABRT" : "SIGSEGV"); });

}  // namespace
}  // namespace qel_desktop::testing::crash_paths
