/*
 * Covers scheduling a background task through systemd user units, from the text of the units to
 * the systemctl calls. The pure functions that quote arguments, write units and parse the answer
 * of show are compared with literal text. The scheduler is then run with a recording runner that
 * notes each command line and returns a prepared answer, so the order of commands can be checked
 * without a manager. The last tests use a systemctl that hangs and, where a session exists, the
 * real user manager.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "qel_platform/scheduler.hpp"
#include "qel_platform/testing/hanging_systemctl.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_platform::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The folder with a space and the non-ASCII description are there to exercise quoting and plain
// copying in the unit text.
TaskDefinition collector_task(std::filesystem::path program = "/opt/qel/collector/qel-executor") {
  return {.name = "qel-collector",
          .program = std::move(program),
          .args = {"--collector", "--program-dir", "/opt/qel app"},
          .working_dir = "/opt/qel app",
          .account = "ivan",
          .description = "1С Кел: непрерывная запись показателей сервера"};
}

TEST(SystemdUnits, ArgumentsAreQuotedWithTheManagersEscapes) {
  struct Case {
    std::string_view arg;
    std::optional<std::string> quoted;
  };
  // Percent signs and dollars are doubled because systemd would expand them as specifiers and
  // variables. A line break would end the setting, so it has no quoted form and gives nullopt.
  const Case cases[] = {
      {"/opt/qel", "\"/opt/qel\""},
      {"a b", "\"a b\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"100%", "\"100%%\""},
      {"$HOME", "\"$$HOME\""},
      {"two\nlines", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(systemd::quote_exec_arg(c.arg), c.quoted) << c.arg;
}

TEST(SystemdUnits, ServiceRunsTheProgramInItsFolderAndRestartsAfterFailures) {
  const auto text = systemd::service_unit(collector_task());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("ExecStart=\"/opt/qel/collector/qel-executor\" \"--collector\" \"--program-dir\" \"/opt/qel app\"\n"));
  EXPECT_THAT(*text, HasSubstr("WorkingDirectory=/opt/qel app\n"));
  EXPECT_THAT(*text, HasSubstr("Restart=on-failure\nRestartSec=60\n"));
  EXPECT_THAT(*text, HasSubstr("Description=1С Кел: непрерывная запись показателей сервера\n"));
  // One argument that cannot be quoted means no unit at all.
  EXPECT_FALSE(systemd::service_unit(collector_task("/tmp/bad\npath")));
}

TEST(SystemdUnits, TimerStartsAtLogonAndEveryFiveMinutes) {
  const auto text = systemd::timer_unit(collector_task());
  // The first start comes with the user manager, later ones five minutes after the service was
  // last activated. Starting a service that is already running changes nothing, so the timer only
  // brings back one that has ended.
  EXPECT_THAT(text, HasSubstr("OnStartupSec=0\nOnUnitActiveSec=5min\nUnit=qel-collector.service\n"));
  EXPECT_THAT(text, HasSubstr("WantedBy=timers.target\n"));
}

TEST(SystemdUnits, ShowAnswerBecomesTheTaskState) {
  // The start time is the number after the @ sign, and the executable is taken from the path= part
  // of ExecStart, not from argv[].
  const auto ran = systemd::parse_show(
      "LoadState=loaded\nActiveState=active\nExecMainStartTimestamp=@1766150000\nExecMainStatus=0\n"
      "ExecStart={ path=/home/ivan/.local/share/com.qel.desktop/collector/qel-executor ; argv[]=x --collector ; }\n",
      "ivan");
  EXPECT_EQ(ran, (TaskStatus{.installed = true,
                            .state = "active",
                            .last_run_ts = 1766150000,
                            .last_result = 0,
                            .principal = "ivan",
                            .executable = "/home/ivan/.local/share/com.qel.desktop/collector/qel-executor"}));

  // Here systemd reports status 0 although nothing has run. The empty start time is what tells
  // this apart from a success, so the result must be empty too.
  const auto never_ran = systemd::parse_show("LoadState=loaded\nActiveState=inactive\nExecMainStartTimestamp=\nExecMainStatus=0\n", "ivan");
  EXPECT_EQ(never_ran.last_run_ts, std::nullopt);
  EXPECT_EQ(never_ran.last_result, std::nullopt);
  // A unit that is not found gives the default status, without even the account name that was
  // passed in.
  EXPECT_EQ(systemd::parse_show("LoadState=not-found\nActiveState=inactive\n", "ivan"), TaskStatus{});
}

// Stands in for systemctl: joins the arguments with spaces, notes the line and answers from its
// fields. The runner captures this object by pointer, so the recorder must outlive the scheduler
// that uses it. As fields are read on each call, a test may change the answer later.
class RecordingRunner {
 public:
  systemd::Runner runner() {
    return [this](const std::vector<std::string>& args) -> std::expected<systemd::CommandOutput, std::error_code> {
      std::string line;
      for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
      calls.push_back(line);
      // An empty search text is found in every line, so the second condition keeps the default
      // recorder from failing each command.
      if (line.find(fail_on) != std::string::npos && !fail_on.empty()) return systemd::CommandOutput{.code = 1, .err = " no bus \n"};
      return systemd::CommandOutput{.out = show_answer};
    };
  }
  std::vector<std::string> calls;
  std::string fail_on;
  std::string show_answer;
};

class SystemdScheduler : public ::testing::Test {
 protected:
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) /
                               ("units-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Only removes the folder and does not create it, so registering a task has to do that.
  void SetUp() override { std::filesystem::remove_all(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  RecordingRunner recorder_;
};

TEST_F(SystemdScheduler, RegisterWritesBothUnitsAndStartsTheTask) {
  auto scheduler = systemd::user_scheduler(dir_, recorder_.runner());
  ASSERT_TRUE(scheduler->register_task(collector_task(), dir_));
  // The order matters: the old service is stopped first, and the manager rereads the units before
  // the new timer is enabled. The final start saves waiting for the timer.
  EXPECT_THAT(recorder_.calls, ElementsAre("--user stop qel-collector.service", "--user daemon-reload",
                                           "--user enable --now qel-collector.timer", "--user start qel-collector.service"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "qel-collector.service"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "qel-collector.timer"));
}

TEST_F(SystemdScheduler, FailedCommandNamesItselfWithItsMessage) {
  recorder_.fail_on = "enable";
  auto scheduler = systemd::user_scheduler(dir_, recorder_.runner());
  const auto result = scheduler->register_task(collector_task(), dir_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SchedulerError::Kind::CommandFailed);
  // The error names the command without the unit, and the detail is the error output with the
  // surrounding blanks trimmed.
  EXPECT_EQ(result.error().what, "systemctl --user enable --now");
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(result.error().detail, "no bus");
}

TEST_F(SystemdScheduler, DeleteRemovesTheUnitsAndAMissingTaskIsNoFailure) {
  auto scheduler = systemd::user_scheduler(dir_, recorder_.runner());
  ASSERT_TRUE(scheduler->delete_task("qel-collector", dir_));
  // With no unit files there is nothing to undo, so systemctl is not called at all.
  EXPECT_TRUE(recorder_.calls.empty());

  ASSERT_TRUE(scheduler->register_task(collector_task(), dir_));
  recorder_.calls.clear();
  ASSERT_TRUE(scheduler->delete_task("qel-collector", dir_));
  // The timer is disabled before the service is stopped, or it could start the service again in
  // between.
  EXPECT_THAT(recorder_.calls, ElementsAre("--user disable --now qel-collector.timer", "--user stop qel-collector.service",
                                           "--user daemon-reload"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "qel-collector.service"));
}

TEST_F(SystemdScheduler, QueryAsksForTheServicesProperties) {
  recorder_.show_answer = "LoadState=loaded\nActiveState=activating\n";
  auto scheduler = systemd::user_scheduler(dir_, recorder_.runner());
  const auto state = scheduler->query_task("qel-collector");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->installed);
  EXPECT_EQ(state->state, "activating");
  // The unix format yields the @ and seconds form that parse_show reads.
  EXPECT_THAT(recorder_.calls, ElementsAre(std::string("--user show qel-collector.service --timestamp=unix -p ") +
                                           std::string(systemd::kShowProperties)));
}

TEST(ProgramFileCheck, OnlyAnOwnFileNooneElseMayWriteIsTaken) {
  const qel_platform::testing::TempDir dir("qel-program-check-");
  const auto path = dir.path() / "program-check";
  std::ofstream(path) << "x";
  struct Case {
    mode_t mode;
    bool accepted;
  };
  // Write permission for the group (0775) or for others (0757) is enough to refuse the file; read
  // and execute permission is not. The mode is set with chmod because the mode at creation depends
  // on the umask.
  for (const auto& c : {Case{0755, true}, Case{0775, false}, Case{0757, false}, Case{0700, true}}) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(check_program_file(path).has_value(), c.accepted) << std::oct << c.mode;
  }
  ASSERT_EQ(::chmod(path.c_str(), 0775), 0);
  EXPECT_EQ(check_program_file(path).error(), "копию сборщика могут изменить другие учётные записи: " + path.string());
  EXPECT_FALSE(check_program_file(::testing::TempDir()));
  EXPECT_FALSE(check_program_file(path.string() + ".missing"));
}

TEST(SystemdProcessRunner, HungManagerIsKilledAtTheDeadlineAndTheNextCallAnswers) {
  testing::TempDir dir;
  testing::HangingSystemctl systemctl(dir.path());
  // A limit of one second and a test clock go into the runner, while the scheduler above it is the
  // usual one.
  auto scheduler = systemd::user_scheduler(
      dir.path() / "units", systemd::process_runner(std::chrono::seconds{1}, std::make_shared<testing::SteppingClock>()));

  const auto hung = scheduler->query_task("qel-collector");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, SchedulerError::Kind::TimedOut);
  EXPECT_EQ(hung.error().what, "systemctl --user show");

  // The same scheduler is asked again: a call killed at its deadline must leave nothing behind
  // that blocks the next one.
  const auto next = scheduler->query_task("qel-collector");
  ASSERT_TRUE(next) << static_cast<int>(next.error().kind);
  EXPECT_TRUE(next->installed);
  EXPECT_EQ(next->state, "active");
}

// The real user manager, where this machine has a session for it.
TEST(SystemdUserSession, RegisterQueryRunDelete) {
  auto probe = systemd::process_runner()({"--user", "is-system-running"});
  // The command exits with a nonzero code for a degraded manager too, but such a manager still
  // takes units, so only other failures skip the test.
  if (!probe || (probe->code != 0 && probe->out.find("degraded") == std::string::npos)) {
    GTEST_SKIP() << "no systemd user session on this machine";
  }
  const auto dir = systemd::user_unit_dir();
  ASSERT_TRUE(dir);
  auto scheduler = system_scheduler();
  TaskDefinition task = collector_task("/bin/true");
  // A name of its own keeps the test away from a collector that is really installed for this user.
  task.name = "qel-collector-test";
  task.args = {};
  task.working_dir = "/";
  ASSERT_TRUE(scheduler->register_task(task, *dir));
  const auto state = scheduler->query_task(task.name);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->installed);
  EXPECT_EQ(state->executable, "/bin/true");
  EXPECT_TRUE(scheduler->run_task(task.name));
  EXPECT_TRUE(scheduler->delete_task(task.name, *dir));
  const auto gone = scheduler->query_task(task.name);
  // Asking for a deleted task succeeds and reports it as not installed; it is no error.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->installed);
}

}  // namespace
}  // namespace qel_platform::scheduler
