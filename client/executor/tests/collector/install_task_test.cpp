/*
 * Tests installing, querying and removing the collector task against a fake scheduler and real
 * files. Installation goes through fixed stages: the source is checked, copied to the staged path,
 * the account is looked up, and then the task is registered to run the copy. The tests stop it at
 * different stages and check what is left on disk and in the scheduler. Error texts are compared
 * in full, because they are shown to the user as they are.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "qel_metrics_store/build_version.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::testing {
namespace {

using install::CollectorTaskError;
using qel_observability::Level;
using ::testing::ElementsAre;
constexpr std::string_view kTarget = "qel::collector::install";

class InstallTask : public InstallFixture {};

// The task runs the staged copy, not the source, which leaves the source free to be replaced while
// the task runs. The program folder goes along both as an argument and as the working directory,
// since the copy lies elsewhere.
TEST_F(InstallTask, StagesTheProgramAndRegistersItToRunFromItsFolder) {
  const auto report = installer().install_task(source_);
  ASSERT_TRUE(report) << install::display_error(report.error());
  EXPECT_EQ(read_file(staged()), "fresh build");
  ASSERT_TRUE(scheduler_->registered.contains("qel-collector"));
  const auto& task = scheduler_->registered.at("qel-collector");
  EXPECT_EQ(task.program, staged());
  EXPECT_THAT(task.args, ElementsAre("--collector", "--program-dir", program_dir_.string()));
  EXPECT_EQ(task.working_dir, program_dir_);
  EXPECT_EQ(task.account, "ivan");
  EXPECT_EQ(task.description, "1С Кел: непрерывная запись показателей сервера");
  EXPECT_EQ(report->platform, qel_platform::scheduler::Platform::Linux);
  EXPECT_EQ(report->task_name, "qel-collector");
  EXPECT_EQ(report->executable, staged().string());
  EXPECT_EQ(report->detail, "задание qel-collector зарегистрировано от имени ivan (пользовательская служба systemd) и запущено");
  EXPECT_TRUE(logs_->contains(Level::Info, kTarget, "collector task installed"));
}

// A bare relative name, a folder and a missing path all get the same answer. Neither a staged file
// nor a scheduler call may exist afterwards, which shows that the check comes before both.
TEST_F(InstallTask, SourceThatIsNoProgramFileIsRefusedBeforeAnythingIsCopied) {
  std::filesystem::create_directories(root_ / "folder");
  for (const auto& source : {std::filesystem::path("qel-executor"), root_ / "folder", root_ / "missing"}) {
    const auto report = installer().install_task(source);
    ASSERT_FALSE(report) << source;
    EXPECT_EQ(install::display_error(report.error()), "двоичный файл сборщика не найден: " + source.string());
  }
  EXPECT_FALSE(std::filesystem::exists(staged()));
  EXPECT_TRUE(scheduler_->calls.empty());
}

// Mode 0775 lets the group write and 0757 lets everyone else write; either one alone is enough for
// a refusal. The check looks at the source file and comes before the copy, so nothing is staged.
TEST_F(InstallTask, ProgramFileOthersMayChangeIsRefused) {
  for (const mode_t mode : {0775, 0757}) {
    ::chmod(source_.c_str(), mode);
    const auto report = installer().install_task(source_);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, CollectorTaskError::Kind::SourceRefused);
    EXPECT_EQ(install::display_error(report.error()),
              "копия сборщика не принята: копию сборщика могут изменить другие учётные записи: " + source_.string());
  }
  EXPECT_FALSE(std::filesystem::exists(staged()));
}

// A program of the same name is planted on PATH to show that it is not picked up. With no match in
// the program folders, resolve_source() returns the bare name, which install_task() then reports
// as not found.
TEST_F(InstallTask, ProgramIsTakenFromTheProgramFolderNeverFromTheSearchPath) {
  const auto elsewhere = root_ / "on-path";
  write_file(elsewhere / "qel-executor", "foreign");
  const install::Places places{.data_dir = data_dir_, .program_folders = {root_ / "empty"}};
  // Copied into a string first, because setenv() may invalidate the pointer that getenv() gave.
  // PATH is put back before the checks, so a failed check cannot leave it changed for later tests.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", elsewhere.c_str(), 1);
  const auto resolved = install::resolve_source(places);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(resolved, std::filesystem::path("qel-executor"));
  EXPECT_EQ(install::display_error(installer().install_task(resolved).error()), "двоичный файл сборщика не найден: qel-executor");
  EXPECT_EQ(install::resolve_source({.data_dir = data_dir_, .program_folders = {program_dir_}}), source_);
}

// No installed version, an older one and an equal one all pass, so installing the same build again
// works. A strictly newer one is refused, and the text names both versions.
TEST_F(InstallTask, NewerInstalledServiceIsNotReplacedByAnOlderCopy) {
  EXPECT_TRUE(install::check_not_older(std::nullopt));
  EXPECT_TRUE(install::check_not_older("0.0.1"));
  EXPECT_TRUE(install::check_not_older(std::string(qel_metrics_store::kBuildVersion)));
  const auto refused = install::check_not_older("99.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(install::display_error(refused.error()),
            "копия сборщика не принята: установленная служба новее этой программы (99.0 > " +
                std::string(qel_metrics_store::kBuildVersion) + ") — старая копия её не заменит");
}

// Staging comes before the account lookup, so the copy is there although the account is unknown.
// The second part restores the account, so that the run gets as far as registration and fails
// there.
TEST_F(InstallTask, AccountOrSchedulerFailureLeavesTheCopyStaged) {
  scheduler_->account.reset();
  EXPECT_EQ(installer().install_task(source_).error().kind, CollectorTaskError::Kind::UserUnknown);
  EXPECT_TRUE(std::filesystem::exists(staged()));

  scheduler_->account = "ivan";
  scheduler_->register_error = qel_platform::scheduler::SchedulerError::of(qel_platform::scheduler::SchedulerError::Kind::ElevationDeclined);
  EXPECT_EQ(install::display_error(installer().install_task(source_).error()),
            "запрос на повышение прав отклонён — задание не изменено");
}

// Without a data directory there is no staged path to write or to remove, so both operations end
// with the same error.
TEST_F(InstallTask, UnknownDataDirectory) {
  const install::Installer without(scheduler_, {.data_dir = std::nullopt, .program_folders = {program_dir_}}, clock_);
  EXPECT_EQ(install::display_error(without.install_task(source_).error()), "каталог данных пользователя неизвестен");
  EXPECT_EQ(install::display_error(without.uninstall_task().error()), "каталог данных пользователя неизвестен");
}

// The copy the running task executes cannot be overwritten; it is moved
// aside and the next staging clears it away.
TEST_F(InstallTask, BusyStagedCopyIsMovedAside) {
  // A real program is staged here because it has to be run. Linux refuses to write to the file of
  // a running program, which is the state this test needs.
  ASSERT_TRUE(installer().stage_binary("/bin/sleep"));
  // Drops the messages of the first staging, so that front() below is the first message of the
  // second one.
  logs_->clear();
  auto running = qel_platform::process::Child::spawn({.program = staged(), .args = {"600"}});
  ASSERT_TRUE(running);
  ASSERT_TRUE(installer().stage_binary(source_));
  EXPECT_EQ(read_file(staged()), "fresh build");
  EXPECT_TRUE(std::filesystem::exists(install::aside_path(staged())));
  EXPECT_EQ(logs_->with_target(kTarget).front().message, "staged binary is busy; renaming it aside");

  // The child is ended and waited for before the last staging, so it neither holds the old copy
  // nor outlives the test.
  running->kill();
  (void)running->wait();
  ASSERT_TRUE(installer().stage_binary(source_));
  EXPECT_FALSE(std::filesystem::exists(install::aside_path(staged())));
}

TEST_F(InstallTask, UninstallRemovesTheTaskAndTheCopy) {
  ASSERT_TRUE(installer().install_task(source_));
  // Planted by hand as a leftover of an earlier busy staging; uninstalling has to clear both
  // files.
  write_file(install::aside_path(staged()), "old");
  const auto report = installer().uninstall_task();
  ASSERT_TRUE(report);
  EXPECT_FALSE(scheduler_->registered.contains("qel-collector"));
  EXPECT_FALSE(std::filesystem::exists(staged()));
  EXPECT_FALSE(std::filesystem::exists(install::aside_path(staged())));
  EXPECT_EQ(report->detail, "задание qel-collector остановлено и снято; копия сборщика удалена");
  EXPECT_EQ(report->executable, staged().string());

  // Nothing left to remove is success too.
  EXPECT_EQ(installer().uninstall_task()->detail, "задание qel-collector остановлено и снято; копия сборщика удалена");
}

TEST_F(InstallTask, CopyThatCannotBeDeletedIsSaidSo) {
  // A folder with something in it stands where the copy should be, so deleting it as a file fails
  // without changing any permissions. The task is still removed and the call still succeeds; the
  // leftover is told in the detail text and in a warning.
  std::filesystem::create_directories(staged() / "inner");
  const auto report = installer().uninstall_task();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->detail,
            "задание qel-collector остановлено и снято; копию сборщика удалить не удалось — она освободится сама и уйдёт "
            "при следующей установке");
  EXPECT_TRUE(logs_->contains(Level::Warn, kTarget, "staged collector binary not removed"));
}

// A missing task is a normal answer, the default TaskStatus, and not an error. An error is kept
// for a query that itself failed, here with the command, its exit code and its output in the text.
TEST_F(InstallTask, QueryOfAMissingTaskIsNotInstalled) {
  EXPECT_EQ(*installer().query_task(), install::TaskStatus{});
  scheduler_->query_error = qel_platform::scheduler::SchedulerError::command_failed("systemctl --user show", 1, "no bus");
  EXPECT_EQ(install::display_error(installer().query_task().error()), "команда «systemctl --user show» завершилась с кодом 1: no bus");
}

// Each kind uses its own fields: the path for a missing binary, the error code for input and
// output, and the command, exit code and text for a failed command. The text for a refused source
// is checked in the tests above.
TEST(CollectorTaskErrorText, EveryVariant) {
  struct Case {
    CollectorTaskError error;
    std::string text;
  };
  const Case cases[] = {
      {CollectorTaskError::of(CollectorTaskError::Kind::Unsupported), "на этой платформе фоновое задание не поддерживается"},
      {CollectorTaskError::of(CollectorTaskError::Kind::ElevationDeclined), "запрос на повышение прав отклонён — задание не изменено"},
      {{.kind = CollectorTaskError::Kind::BinaryNotFound, .path = "qel-executor"}, "двоичный файл сборщика не найден: qel-executor"},
      {CollectorTaskError::of(CollectorTaskError::Kind::UserUnknown), "не удалось определить учётную запись пользователя"},
      {CollectorTaskError::of(CollectorTaskError::Kind::DataDirUnknown), "каталог данных пользователя неизвестен"},
      {{.kind = CollectorTaskError::Kind::Io, .io = std::make_error_code(std::errc::permission_denied)}, "ввод-вывод: Permission denied"},
      {{.kind = CollectorTaskError::Kind::CommandFailed, .what = "Register-ScheduledTask", .code = 1, .text = "нет прав"},
       "команда «Register-ScheduledTask» завершилась с кодом 1: нет прав"},
      {{.kind = CollectorTaskError::Kind::Unparsed, .text = "x"}, "вывод команды не разобран: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::display_error(c.error), c.text);
}

}  // namespace
}  // namespace qel_executor::collector::testing
