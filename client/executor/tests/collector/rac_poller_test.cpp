/*
 * Runs the rac poller against a fake rac program and checks the commands it sends, the counts it
 * builds and how it handles failures, hangs and refused logins. The fixture creates a platform
 * version folder under the temp directory, links the fake program into it as rac and deletes
 * everything afterwards. A test writes a rule file before it polls, the fake answers by those
 * rules, and the arguments of its runs are read back from a log in the same folder. The tests of
 * parsing, decoding and scrubbing work on plain strings and start no process.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_executor/collector/rac/rac.hpp"
#include "qel_fake_rac/program_path.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_executor::collector::rac;
using qel_executor::collector::profile::AdminLogin;
using qel_executor::collector::profile::ClusterPollConfig;
using nlohmann::json;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view kRacPollerTarget = "qel::collector::rac";
// Holds Cyrillic letters on purpose: its bytes differ between UTF-8 and code page 866, so
// scrubbing has to find it in both forms.
constexpr std::string_view kClusterPassword = "Пароль-1";
constexpr std::string_view kAgentPassword = "agentpw";

// "Пароль-1" in code page 866.
constexpr std::string_view kClusterPasswordCp866 = "\x8F\xA0\xE0\xAE\xAB\xEC-1";
// "Пользователь не аутентифицирован" in code page 866.
const std::string kNotAuthenticatedCp866 =
    "\x8F\xAE\xAB\xEC\xA7\xAE\xA2\xA0\xE2\xA5\xAB\xEC \xAD\xA5 \xA0\xE3\xE2\xA5\xAD\xE2\xA8\xE4\xA8\xE6\xA8\xE0\xAE\xA2"
    "\xA0\xAD";

// Lets a rule carry code page 866 bytes, which are not valid UTF-8 and would make json::dump
// throw. The loop reads unsigned char so that bytes from 0x80 up print as two digits and not as
// negative numbers.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

// A rule applies when the call has the listed arguments; one that ends in "=" matches by its
// beginning, so "--cluster=" fits "--cluster=c-1".
const json kClusterList = {{"has", {"cluster", "list"}}, {"stdout", "cluster : c-1\nhost : srv\nport : 1541\n\n"}};
// The three records mix line endings, doubled blank lines and a missing last blank line, so that
// counting is tested on untidy output as well.
const json kSessions = {{"has", {"session", "list", "--cluster=", "--licenses"}},
                        {"stdout",
                         "session : s1\ninfobase : ib-a\nlicense-type : soft\n\n\n"
                         "session : s2\r\ninfobase : ib-a\r\nlicense-type :\r\n\r\n"
                         "session : s3\ninfobase :\nstarted-at : 2024-01-01T10:20:30\n"}};
const json kConnections = {{"has", {"connection", "list", "--cluster="}},
                           {"stdout", "connection : k1\n\nconnection : k2\n\nconnection : k3\n"}};

class RacFixture : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. The folder is still cleared first,
  // because a leftover from an interrupted run with the same id would make create_symlink fail.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            fmt::format("qel-rac-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    bin_ = root_ / "8.3.24.1467" / "bin";
    fs::create_directories(bin_);
    fs::create_symlink(qel_fake_rac::program_path(), bin_ / "rac");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the earlier rules completely. The stream is a temporary, so the file is closed and
  // complete before the next poll can start the fake.
  void script(const json& rules, const fs::path& folder) const {
    std::ofstream(folder / "rac-script.json") << json{{"rules", rules}}.dump();
  }
  void script(const json& rules) const { script(rules, bin_); }

  // Returns one JSON array of arguments per run, oldest first, without the program name. The log
  // keeps growing across polls and script changes, and a log that does not exist yet gives an
  // empty list.
  std::vector<json> calls() const {
    std::ifstream in(bin_ / "rac-calls.log");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  // Gives the poller both logins, so commands carry the cluster login unless the poller itself
  // drops it. The rules must be written before the first poll, not before this call.
  RacPoller poller(std::chrono::nanoseconds limit = std::chrono::seconds(10), PollObserver gate = nullptr) const {
    ClusterPollConfig config;
    config.rac_path = bin_ / "rac";
    config.host = "srv";
    config.port = 1545;
    config.cluster_login = AdminLogin{"admin", std::string(kClusterPassword)};
    config.agent_login = AdminLogin{"agent", std::string(kAgentPassword)};
    return RacPoller(config, limit, std::move(gate), qel_platform::system_clock());
  }

  fs::path root_;
  fs::path bin_;
};

TEST(RacText, ParseRecordsToleratesBlankLinesCarriageReturnsAndAMissingLastBlank) {
  // All three texts must give the same two records. A line is split at its first colon only, so
  // "x:y:z" stays whole, a line without a colon is ignored, and extra blank lines do not create
  // empty records.
  const std::vector<std::string_view> outputs = {
      "a : 1\nb : x:y:z\n\n\n\nc : 3\n",
      "a : 1\r\nb : x:y:z\r\n\r\nc : 3",
      "\n\na: 1\nno colon here\nb :x:y:z\n\nc:3\n\n",
  };
  const std::vector<RacRecord> want = {{{"a", "1"}, {"b", "x:y:z"}}, {{"c", "3"}}};
  for (const auto output : outputs) EXPECT_EQ(parse_records(output), want) << output;
}

TEST(RacText, DecodeOutputKeepsUtf8AndReadsCp866) {
  // Text that is valid UTF-8 is returned as it is; other bytes are read as code page 866.
  EXPECT_EQ(decode_output("ошибка: нет"), "ошибка: нет");
  EXPECT_EQ(decode_output(kNotAuthenticatedCp866), "Пользователь не аутентифицирован");
  EXPECT_EQ(decode_output("plain\n"), "plain\n");
}

TEST(RacText, ScrubHidesPasswordsInBothEncodingsAndPasswordArguments) {
  // The empty entry stands for a login without a password and must not match anywhere, or masks
  // would appear between all characters.
  const std::vector<std::string> secrets = {std::string(kClusterPassword), "", std::string(kAgentPassword)};
  struct Case {
    std::string err;
    std::string want;
  };
  // Output is decoded before it is masked, so a code page 866 password is found too. An argument
  // whose name contains -pwd loses its value even when that value is no known secret. After "="
  // the value runs to the next blank and may be empty, so "--agent-pwd= x" keeps its x. After a
  // space the next word is the value, unless it starts with a dash: "--cluster-pwd --cluster-user"
  // stays unchanged.
  const std::vector<Case> cases = {
      {"bad password Пароль-1 given", "bad password *** given"},
      {"\x8E\xE8\xA8\xA1\xAA\xA0 " + std::string(kClusterPasswordCp866), "Ошибка ***"},
      {"args: --cluster-pwd=guess --agent-pwd= x", "args: --cluster-pwd=*** --agent-pwd=*** x"},
      {"-pwdx=a\tb -pwd=", "-pwdx=***\tb -pwd=***"},
      {"args: --cluster-pwd guess --agent-pwd  q! x", "args: --cluster-pwd *** --agent-pwd  *** x"},
      {"--cluster-pwd --cluster-user adm --infobase-pwd\n", "--cluster-pwd --cluster-user adm --infobase-pwd\n"},
      {"agentpw and agentpw", "*** and ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_error_output(c.err, secrets), c.want) << c.err;
}

// A password of under four characters cannot be told from ordinary text:
// the console's words and numbers stay whole, its password argument is
// still hidden.
TEST(RacText, ScrubLeavesOrdinaryTextWholeBesideAShortPassword) {
  const std::vector<std::string> secrets = {"1", "-", "12"};
  // The 12 is hidden here because of its argument, not because it is in the secret list; the 12
  // inside the date stays.
  EXPECT_EQ(scrub_error_output("1 of 1 sessions at 2024-12-31 --cluster-pwd=12 x", secrets),
            "1 of 1 sessions at 2024-12-31 --cluster-pwd=*** x");
}

// A fuzz input whose record values hold "*" many times: each secret used to
// be replaced over the masks the others had written, tripling the text per
// secret, so that the scrub never came to an end.
TEST(RacText, ScrubWritesEachMaskOnceWhateverTheSecretsHold) {
  // The literal is cut after the hex escapes because an escape swallows any hex digits that
  // follow, such as the letter b. The length is given explicitly because the text contains zero
  // bytes, which would otherwise end it early.
  const std::string err(
      "a :*\x0A""b\x00""&:\x1B""*1\x0A""b  :*\x0A""b\xE2"" \xEA"":$*1\x0A""b :\x1A""\x00"":keis:\x00""\x00""\x00""\x00""a :*\x0A""b\x00"
      "keis :*\x0A""b\x00""*1\x0A""b  :*\x0A""\xE2""\xE2"" :$*\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF""\xFF"
      "\xFF""\xFF"":\x1A""\x00"":\x1A""\x00",
      95);
  std::vector<std::string> secrets;
  for (const auto& record : parse_records(err)) {
    for (const auto& [key, value] : record) secrets.push_back(value);
  }
  // Makes sure the input really yields several identical "*" secrets; without them the size check
  // below would prove nothing.
  ASSERT_GT(std::ranges::count(secrets, "*"), 3);
  // Three times the input leaves room for one three-character mask per byte, a limit that masking
  // the masks again would soon pass.
  EXPECT_LE(scrub_error_output(err, secrets).size(), 3 * err.size());

  struct Case {
    std::string err;
    std::vector<std::string> secrets;
    std::string want;
  };
  // Overlapping matches become one mask. In "a*****b" the four-star and five-star secrets cover
  // the same run, giving a single "***", and "pass12" is hidden whole instead of leaving a 2
  // behind "pass1".
  const std::vector<Case> cases = {
      {"a*****b", {"****", "****", "*****"}, "a***b"},
      {"x******y", {"****", "******"}, "x***y"},
      {"pass1 pass12", {"pass1", "pass12"}, "*** ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_error_output(c.err, c.secrets), c.want) << c.err;
}

TEST(RacText, ErrorMessages) {
  EXPECT_EQ(fmt_rac_error(RacError::timed_out(10000)), "rac did not finish within 10000 ms and was killed");
  EXPECT_EQ(fmt_rac_error(RacError::exited(3, "boom")), "rac exited with code 3: boom");
  EXPECT_EQ(fmt_rac_error(RacError::gone("rac.exe")),
            "rac is gone: rac.exe; not found, and no sibling platform version has its own rac");
  EXPECT_EQ(fmt_rac_error(RacError::no_cluster()), "rac cluster list returned no cluster");
}

TEST_F(RacFixture, PollCountsSessionsConnectionsLicencesAndInfobasesAndCachesTheCluster) {
  script({kClusterList, kSessions, kConnections});
  std::vector<bool> observed;  // timed-out flags of the polls the gate saw
  auto rac = poller(std::chrono::seconds(10), [&](auto, bool timed_out, auto) { observed.push_back(timed_out); });
  ScopedCapture capture;
  // Three sessions, three connections and one licence, since only s1 has a license-type value.
  // Sessions s1 and s2 belong to ib-a; s3 has an empty infobase, so it counts in the total but
  // under no infobase.
  const ClusterCounts want{3, 3, 1, {{"ib-a", 2}}};
  EXPECT_EQ(rac.poll(), want);
  EXPECT_EQ(rac.cluster_id(), "c-1");
  EXPECT_TRUE(observed.empty());  // a poll that had to find the cluster is not timed
  EXPECT_EQ(rac.poll(), want);
  EXPECT_EQ(observed, std::vector<bool>{false});
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 5U);  // cluster list once, then two runs a poll
  EXPECT_EQ(runs[0], json({"srv:1545", "cluster", "list"}));
  // Session and connection lists carry the cluster id found by the first run and the profile
  // login, while the cluster list before them needs neither.
  EXPECT_EQ(runs[1], json({"srv:1545", "session", "list", "--cluster=c-1", "--licenses", "--cluster-user=admin",
                           "--cluster-pwd=Пароль-1"}));
  EXPECT_EQ(runs[2], json({"srv:1545", "connection", "list", "--cluster=c-1", "--cluster-user=admin",
                           "--cluster-pwd=Пароль-1"}));
  const auto ok = capture->find(Level::Debug, kRacPollerTarget, "rac poll ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->field_text("counts"),
            "ClusterCounts { sessions: 3, connections: 3, licenses: 1, sessions_by_infobase: {\"ib-a\": 2} }");
}

TEST_F(RacFixture, FailedCommandsGiveScrubbedErrorsAndClearTheCluster) {
  // Holds the password both as plain text and beside a -pwd argument with a different value, so
  // both ways of masking have to work.
  const std::string err = "Ошибка: пароль " + std::string(kClusterPassword) + " -pwd=x";
  script({kClusterList, {{"has", {"session", "list"}}, {"stderr", err}, {"exit", 1}}, kConnections});
  auto rac = poller();
  ScopedCapture capture;
  const auto failed = rac.poll();
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_rac_error(failed.error()), "rac exited with code 1: Ошибка: пароль *** -pwd=***");
  // The cached id is dropped after a failure, so the next poll has to look up the cluster again.
  EXPECT_FALSE(rac.cluster_id());
  EXPECT_EQ(calls().size(), 2U);  // no connection list after a failed session list
  EXPECT_TRUE(capture->contains(Level::Warn, kRacPollerTarget, "rac poll failed"));
  // Goes through the fields of all captured events, not just the failure warning, because the
  // command line with the password could be logged elsewhere. The names come from the event
  // itself, so field_text has a value to return.
  for (const auto& event : capture->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find(kClusterPassword), std::string::npos) << event.message;
    }
  }
}

TEST_F(RacFixture, AListLargerThanThePipeBuffersIsReadWhileTheChildWrites) {
  std::string sessions;
  // With i % 4 the 20000 sessions spread evenly over four infobases, 5000 each.
  for (int i = 0; i < 20000; ++i) sessions += fmt::format("session : s{}\ninfobase : ib-{}\n\n", i, i % 4);
  // Both streams are far larger than a usual pipe buffer. A poller that waited for the exit before
  // reading, or drained one stream before the other, would leave the child blocked on a full pipe
  // until the time limit.
  script({kClusterList, {{"has", {"session", "list"}}, {"stdout", sessions}, {"stderr", std::string(200000, 'w')}},
          kConnections});
  auto rac = poller();
  const auto counts = rac.poll();
  ASSERT_TRUE(counts) << fmt_rac_error(counts.error());
  EXPECT_EQ(counts->sessions, 20000U);
  EXPECT_EQ(counts->sessions_by_infobase.at("ib-3"), 5000U);
}

TEST_F(RacFixture, ClusterListWithoutClusterFails) {
  // The output parses into a record, but one without a cluster field, so there is no id to use.
  script({{{"has", {"cluster", "list"}}, {"stdout", "host : srv\n\n"}}});
  auto rac = poller();
  const auto failed = rac.poll();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RacError::Kind::NoCluster);
  EXPECT_FALSE(rac.cluster_id());
}

TEST_F(RacFixture, AChildThatNeverEndsIsKilledAtTheTimeLimit) {
  script({{{"has", {"cluster", "list"}}, {"hang", true}}});
  std::vector<bool> observed;
  auto rac = poller(std::chrono::milliseconds(300), [&](auto, bool timed_out, auto) { observed.push_back(timed_out); });
  const auto failed = rac.poll();
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_rac_error(failed.error()), "rac did not finish within 300 ms and was killed");
  // The gate sees this poll although it was still looking for the cluster: a timeout is reported
  // even then, while a successful first poll is not.
  EXPECT_EQ(observed, std::vector<bool>{true});
}

// Neither gone nor a zombie.
bool still_running(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // reaped while its stat was read (the read fails with ESRCH)
  }
  // The state letter comes two characters after the bracket that closes the command name. The
  // search runs from the end because the name itself may contain brackets. A missing process gives
  // empty text, so nothing is found and the result is false.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(RacFixture, WhatAWrapperLeavesHoldingTheOutputEndsWithTheRun) {
  struct Case {
    std::string name;
    std::string leave;  // how the wrapper starts the process that keeps its output open
    bool rac_hangs;
  };
  // The cases cross two questions. A process started through setsid has left the group of the run,
  // so a kill aimed at that group alone would miss it; and the cleanup is needed both after a
  // normal exit and after a timeout.
  const std::vector<Case> cases = {
      {"in its group, rac exits", "", false},
      {"in another session, rac exits", "setsid ", false},
      {"in its group, rac hangs", "", true},
      {"in another session, rac hangs", "setsid ", true},
  };
  fs::create_symlink(qel_fake_rac::program_path(), bin_ / "rac.real");
  // The link must go before the wrapper is written under the same name, because opening it for
  // writing would follow the link and overwrite the fake program itself.
  fs::remove(bin_ / "rac");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Process ids are appended to this file, so ids from the case before would spoil the count at
    // the end.
    fs::remove(bin_ / "left.pids");
    fs::remove(bin_ / "left.finished");
    // Each run leaves a background process that inherits the output pipes and sleeps for 60
    // seconds, records its id, and then becomes the fake rac through exec. The pipes thus stay
    // open after rac has exited, and a reader waiting for end of file would hang.
    std::ofstream(bin_ / "rac") << "#!/bin/sh\n"
                                << "dir=$(dirname \"$0\")\n"
                                << c.leave << "sh -c 'sleep 60; echo done > \"$1\"' sh \"$dir/left.finished\" &\n"
                                << "echo $! >> \"$dir/left.pids\"\n"
                                << "exec \"$dir/rac.real\" \"$@\"\n";
    fs::permissions(bin_ / "rac", fs::perms::owner_all);
    if (c.rac_hangs) {
      script({{{"has", {"cluster", "list"}}, {"stdout", "cluster : c-1\n"}, {"hang", true}}});
      const auto failed = poller(std::chrono::milliseconds(300)).poll();
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().kind, RacError::Kind::TimedOut);
    } else {
      script({kClusterList, kSessions, kConnections});
      // The limit is far below the 60 seconds of sleep, so a poll that waited for the leftover to
      // close the pipes would fail here.
      const auto counts = poller(std::chrono::seconds(5)).poll();
      ASSERT_TRUE(counts) << fmt_rac_error(counts.error());
      EXPECT_EQ(counts->sessions, 3U);
    }
    std::ifstream pids(bin_ / "left.pids");
    std::size_t left = 0;
    for (std::string pid; std::getline(pids, pid); ++left) EXPECT_FALSE(still_running(pid)) << pid;
    // Each run leaves one process: a hang stops the poll at the cluster list, so 1, while a full
    // poll runs the cluster, session and connection lists, so 3.
    EXPECT_EQ(left, c.rac_hangs ? 1U : 3U);
    // This file is written only when a sleep runs to its end, so its absence shows that the
    // leftovers were stopped early.
    EXPECT_FALSE(fs::exists(bin_ / "left.finished"));
  }
}

TEST_F(RacFixture, LoginFallbackPollsWithoutLoginThenReturnsToTheProfileLoginForGood) {
  // Answers only calls that carry the login, so the same session list succeeds once the poller
  // repeats it without one.
  const json refused = {{"has", {"session", "list", "--cluster-user="}},
                        {"stderr_hex", hex(kNotAuthenticatedCp866)},
                        {"exit", 1}};
  const json plain_sessions = {{"has", {"session", "list"}}, {"lacks", {"--cluster-user="}},
                               {"stdout", "session : s1\n"}};
  script({kClusterList, refused, plain_sessions, kConnections});
  auto rac = poller();
  ScopedCapture capture;
  ASSERT_TRUE(rac.poll());
  EXPECT_EQ(rac.login_mode(), ClusterLoginMode::WithoutLogin);
  EXPECT_TRUE(capture->contains(Level::Warn, kRacPollerTarget,
                                "cluster has no administrators and rejects the profile login; polling without it"));
  // The connection list goes without the login as well: the switch holds for the rest of the poll,
  // not just for the repeated command.
  EXPECT_EQ(calls().back(), json({"srv:1545", "connection", "list", "--cluster=c-1"}));

  const json refused_without = {{"has", {"session", "list"}}, {"lacks", {"--cluster-user="}},
                                {"stderr", "Not Authenticated"}, {"exit", 1}};
  const json sessions_with_login = {{"has", {"session", "list", "--cluster-user="}}, {"stdout", "session : s1\n"}};
  // The rules change but the poller stays the same, so its second poll starts without the login
  // and has to react to the new refusal. The refusal is in English with capitals this time, so
  // both the language and the case of the message may vary.
  script({kClusterList, refused_without, sessions_with_login, kConnections});
  ASSERT_TRUE(rac.poll());
  EXPECT_EQ(rac.login_mode(), ClusterLoginMode::ProfileLoginAgain);
  EXPECT_TRUE(
      capture->contains(Level::Info, kRacPollerTarget, "cluster rejected polling without login; using the profile login again"));
}

TEST_F(RacFixture, ARetryThatFailsOtherwiseKeepsTheProfileLogin) {
  // The order matters: a call with the login fits both session rules, and the narrower one has to
  // answer it. The call without the login then gets a different kind of error.
  script({kClusterList,
          {{"has", {"session", "list", "--cluster-user="}}, {"stderr", "not authenticated"}, {"exit", 1}},
          {{"has", {"session", "list"}}, {"stderr", "server busy"}, {"exit", 2}}});
  auto rac = poller();
  const auto failed = rac.poll();
  ASSERT_FALSE(failed);
  // The first refusal is reported, not the "server busy" of the retry, and the login mode changes
  // only when the retry works.
  EXPECT_EQ(fmt_rac_error(failed.error()), "rac exited with code 1: not authenticated");
  EXPECT_EQ(rac.login_mode(), ClusterLoginMode::ProfileLogin);
}

TEST_F(RacFixture, AVanishedRacIsReplacedByTheNewestSiblingVersion) {
  script({kClusterList, kSessions, kConnections});
  // This version folder has a bin but no rac in it, so it cannot serve as the replacement;
  // 8.3.24.1467 can.
  const auto older = root_ / "8.3.10.1" / "bin";
  fs::create_directories(older);
  ClusterPollConfig config;
  config.rac_path = root_ / "8.3.22.1" / "bin" / "rac";  // removed with its version folder
  config.host = "srv";
  RacPoller rac(config, std::chrono::seconds(10), nullptr, qel_platform::system_clock());
  ScopedCapture capture;
  ASSERT_TRUE(rac.poll());
  EXPECT_EQ(rac.rac_path(), bin_ / "rac");
  const auto switched =
      capture->find(Level::Info, kRacPollerTarget, "configured rac is gone; using the newest sibling platform version");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->field_text("now"), (bin_ / "rac").string());
}

TEST_F(RacFixture, StartFailuresWarnOnceUntilAPollSucceeds) {
  ClusterPollConfig config;
  // A bare name has no version folder around it, so there are no sibling versions to search and
  // the result is Gone.
  config.rac_path = "qel-no-such-rac-program";
  config.host = "srv";
  RacPoller rac(config, std::chrono::seconds(10), nullptr, qel_platform::system_clock());
  ScopedCapture capture;
  // Both polls fail in the same way and each logs one event, but only the first is a warning; the
  // repeat drops to debug level so that a missing program does not fill the log.
  for (int i = 0; i < 2; ++i) {
    const auto failed = rac.poll();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RacError::Kind::Gone);
  }
  const auto failures = capture->with_target(kRacPollerTarget);
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].level, Level::Warn);
  EXPECT_EQ(failures[1].level, Level::Debug);
}

TEST_F(RacFixture, AgentVersionReadsALineOfNumbersOrAVersionPair) {
  struct Case {
    std::string out;
    std::optional<std::string> want;
  };
  // The version may stand alone on a line or be the value of a version field. "8." has no number
  // after its dot and is refused, and empty output gives the same NoVersion error.
  const std::vector<Case> cases = {
      {"\n8.3.24.1467\n\n", "8.3.24.1467"},
      {"agent : x\nversion : 8.3.23.2040\n", "8.3.23.2040"},
      {"8.\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The rule asks for the agent login, so a version is found only if the poller sends those
    // arguments and not the cluster ones.
    script({{{"has", {"agent", "version", "--agent-user=agent", "--agent-pwd="}}, {"stdout", c.out}}});
    auto rac = poller();
    const auto version = rac.agent_version();
    if (c.want) {
      EXPECT_EQ(version, *c.want) << c.out;
    } else {
      ASSERT_FALSE(version) << c.out;
      EXPECT_EQ(version.error().kind, RacError::Kind::NoVersion);
    }
  }
}

}  // namespace
