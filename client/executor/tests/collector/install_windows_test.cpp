/*
 * Tests the Windows side of the installation mostly as text, so it runs without Windows. One group
 * checks the scripts and command lines that are built, above all how values are quoted. Another
 * feeds sample schtasks listings, English and Russian, to the parser and compares the resulting
 * TaskStatus. The elevated run is acted out by small shell scripts, and its outcome is read from
 * the exit code, then the error file, then standard error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "qel_executor/collector/install/windows.hpp"

namespace qel_executor::collector::install::windows {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed offset of three hours, whatever the moment, keeps the expected times free of the test
// machine's zone: 13:05 in a listing is 10:05 UTC.
const qel_exec_core::ZoneOffsetAt kMoscow = [](std::int64_t) { return std::chrono::seconds(3 * 3600); };

// Without a system root the bare program name is returned, which leaves finding it to the system.
TEST(WindowsTask, ToolPathsFollowSystemRoot) {
  EXPECT_EQ(schtasks_path("C:\\Windows"), "C:\\Windows\\System32\\schtasks.exe");
  EXPECT_EQ(schtasks_path(std::nullopt), "schtasks.exe");
  EXPECT_EQ(powershell_path("C:\\Windows"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(powershell_path(std::nullopt), "powershell.exe");
  EXPECT_THAT(query_arguments(), ::testing::ElementsAre("/Query", "/TN", "qel-collector", "/FO", "LIST", "/V"));
}

// In a PowerShell literal a single quote is doubled. In the program folder argument a trailing
// backslash is doubled, because a single one before the closing quote would escape that quote and
// run the argument on. A path without one at its end is just put in quotes.
TEST(WindowsTask, ValuesAreQuotedSoTheyCannotLeaveTheirLiteral) {
  EXPECT_EQ(ps_quote("O'Brien"), "'O''Brien'");
  EXPECT_EQ(program_dir_argument("C:\\Apps\\Tool\\"), "\"C:\\Apps\\Tool\\\\\"");
  EXPECT_EQ(program_dir_argument("C:\\Apps\\Tool"), "\"C:\\Apps\\Tool\"");
  const auto script = install_script_text("qel-collector", "C:\\Users\\o'b\\collector\\qel-executor.exe", "C:\\Apps\\Tool\\",
                                          "SRV\\ivan", "C:\\e\\install-task.err");
  // The script begins with a UTF-8 byte order mark: Windows PowerShell reads a script without one
  // in the local code page, which would spoil paths with non-ASCII letters.
  EXPECT_THAT(script, StartsWith("\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\ntry {\n$name = 'qel-collector'\n"
                                 "$exe = 'C:\\Users\\o''b\\collector\\qel-executor.exe'\n$user = 'SRV\\ivan'\n"));
  EXPECT_THAT(script, HasSubstr("$action = New-ScheduledTaskAction -Execute $exe -Argument '--collector --program-dir "
                                "\"C:\\Apps\\Tool\\\\\"' -WorkingDirectory 'C:\\Apps\\Tool\\'\n"));
  EXPECT_THAT(script, HasSubstr("-LogonType S4U -RunLevel Limited\n"));
  EXPECT_THAT(script, HasSubstr("} catch {\n$_ | Out-String | Out-File -FilePath 'C:\\e\\install-task.err' -Encoding utf8\nexit 1\n}\n"));
  // The task is looked up before it is stopped and removed, so uninstalling a task that isn't
  // there also exits with 0.
  EXPECT_EQ(uninstall_script_text("qel-collector", "u.err"),
            "\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\ntry {\n$name = 'qel-collector'\n"
            "if (Get-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue) {\n"
            "Stop-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue\n"
            "Unregister-ScheduledTask -TaskName $name -Confirm:$false\n}\nexit 0\n} catch {\n"
            "$_ | Out-String | Out-File -FilePath 'u.err' -Encoding utf8\nexit 1\n}\n");
}

TEST(WindowsTask, ElevatedRunTreatsADeclineAsCode1223) {
  // The script path has double quotes inside the single ones. Start-Process joins its arguments
  // with spaces, so without the inner quotes a path with a space would be split.
  const auto command = elevated_command("C:\\W\\powershell.exe", "C:\\d\\install-task.ps1");
  EXPECT_THAT(command, HasSubstr("Start-Process -FilePath 'C:\\W\\powershell.exe' -ArgumentList "
                                 "@('-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass','-File','\"C:\\d\\install-task.ps1\"') "
                                 "-Verb RunAs -Wait -PassThru -WindowStyle Hidden"));
  EXPECT_THAT(command, HasSubstr("$inner.NativeErrorCode -eq 1223) -or $_.Exception.Message -match '(?i)cancel|отмен') { exit 1223 }"));
  // Code 1223 is decided first, so the two texts passed along, "x" and "y", do not appear in the
  // answer.
  EXPECT_EQ(display_error(elevated_failure(1223, "Register-ScheduledTask", "x", "y")),
            "запрос на повышение прав отклонён — задание не изменено");
  // The message is chosen in order: the error file's text, then standard error, each trimmed, and
  // a fixed sentence with the exit code when both are empty or absent.
  EXPECT_EQ(elevated_failure_detail(1, " нет прав \n", "stderr"), "нет прав");
  EXPECT_EQ(elevated_failure_detail(1, "", " stderr "), "stderr");
  EXPECT_EQ(elevated_failure_detail(1, std::nullopt, ""),
            "повышенный сценарий завершился с кодом 1 без сообщения об ошибке; проверьте, что файл сценария доступен и путь "
            "к нему передан целиком");
}

// The two listings differ in language, line ends and date format, and lines such as the folder and
// host name are skipped. The principal joins the user with the logon mode. In the Russian one the
// 1999 date, the result and the user are placeholders for "none", so those fields stay empty
// instead of taking the text.
TEST(WindowsTask, EnglishAndRussianListingsAreRead) {
  const auto english = parse_query_answer(
      "Folder: \\\r\nHostName: SRV\r\nTaskName: \\qel-collector\r\nStatus: Running\r\nLogon Mode: Interactive/Background\r\n"
      "Last Run Time: 12/19/2026 1:05:00 PM\r\nLast Result: -2147020576\r\n"
      "Task To Run: \"C:\\Users\\ivan\\collector\\qel-executor.exe\" --collector\r\nRun As User: ivan\r\n",
      kMoscow);
  ASSERT_TRUE(english);
  EXPECT_EQ(*english, (TaskStatus{.installed = true,
                                 .state = "Running",
                                 .last_run_ts = 1797674700,
                                 .last_result = -2147020576,
                                 .principal = "ivan (Interactive/Background)",
                                 .executable = "C:\\Users\\ivan\\collector\\qel-executor.exe"}));
  const auto russian = parse_query_answer(
      "Имя задачи: \\qel-collector\nСостояние: Готово\nВремя прошлого запуска: 30.11.1999 0:00:00\n"
      "Прошлый результат: Н/Д\nЗадача для выполнения: C:\\Data\\collector.EXE --collector\nЗапуск от имени: N/A\n",
      kMoscow);
  ASSERT_TRUE(russian);
  EXPECT_EQ(*russian, (TaskStatus{.installed = true, .state = "Готово", .executable = "C:\\Data\\collector.EXE"}));
}

// Dates with slashes are read month first: 01/02/2026 is 2 January, and midnight there is 21:00
// UTC on the 1st. When that cannot be, as in 19/12/2026, the day comes first. Dates in 1999 and
// unreadable text give no time, and the listing as a whole is still accepted.
TEST(WindowsTask, LastRunTimeFormats) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ts;
  };
  const Case cases[] = {
      {"19.12.2026 13:05:00", 1797674700},  {"12/19/2026 01:05:00 PM", 1797674700}, {"12/19/2026 13:05:00", 1797674700},
      {"19/12/2026 13:05:00", 1797674700},  {"2026-12-19 13:05:00", 1797674700},    {"01/02/2026 00:00:00", 1767301200},
      {"31.12.1999 23:59:59", std::nullopt}, {"12/31/1999 11:59:59 PM", std::nullopt}, {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto state = parse_query_answer("TaskName: x\nLast Run Time: " + c.text + "\n", kMoscow);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->last_run_ts, c.ts) << c.text;
  }
}

// A quoted value ends at its closing quote. An unquoted one may contain spaces, so it is cut after
// ".exe" in either letter case, provided the name ends there: "C:\x.exec\run.exe" is not cut
// inside ".exec". With no ".exe" the whole value is kept.
TEST(WindowsTask, ExecutableOfTheCommandLine) {
  struct Case {
    std::string value;
    std::string executable;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\Q\\qel-executor.exe\" --collector", "C:\\Program Files\\Q\\qel-executor.exe"},
      {"C:\\Program Files\\Q\\qel-executor.exe --collector", "C:\\Program Files\\Q\\qel-executor.exe"},
      {"C:\\Data\\collector.EXE", "C:\\Data\\collector.EXE"},
      {"C:\\x.exec\\run.exe", "C:\\x.exec\\run.exe"},
      {"run-collector --now", "run-collector --now"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_answer("TaskName: x\nTask To Run: " + c.value + "\n")->executable, c.executable);
}

// The task's name is what marks an answer as a listing. The error quotes the answer with its outer
// spaces trimmed.
TEST(WindowsTask, ListingWithoutTaskNameIsUnparsed) {
  const auto state = parse_query_answer("  Status: Ready\n  ");
  ASSERT_FALSE(state);
  EXPECT_EQ(display_error(state.error()), "вывод команды не разобран: в ответе schtasks нет имени задания: Status: Ready");
}

// Recognised by wording, because the exit code does not tell a missing task from other failures.
// Letter case is ignored for Cyrillic too, as the capitals in the third text show. Denied access
// must not match, or a failed query would pass for "not installed".
TEST(WindowsTask, MissingTaskInEitherLanguage) {
  for (const std::string text : {"ERROR: The system cannot find the file specified.", "ОШИБКА: Указанная задача не существует.",
                                 "ОШИБКА: Не удаётся НАЙТИ указанный файл.", "task does not exist"}) {
    EXPECT_TRUE(is_task_missing(text)) << text;
  }
  EXPECT_FALSE(is_task_missing("ERROR: Access is denied."));
}

// A stand-in for PowerShell: a shell script that acts out one outcome.
TEST(WindowsTask, ElevatedRunOutcomes) {
  const qel_platform::testing::TempDir temp("elevated-");
  const auto& dir = temp.path();
  const auto error_file = dir / "install-task.err";
  struct Case {
    std::string name;
    std::string body;
    std::optional<CollectorTaskError::Kind> kind;
    std::string text;
  };
  // The cases follow the order of sources. The second writes both an error file and standard
  // error, and the file wins, without its leading byte order mark. The last two write no file, so
  // standard error and then the fixed sentence are used.
  const Case cases[] = {
      {"success", "exit 0", std::nullopt, ""},
      {"error file first", "printf '\\357\\273\\277нет прав\\n' > '" + error_file.string() + "'; echo boom >&2; exit 1",
       CollectorTaskError::Kind::CommandFailed, "команда «Register-ScheduledTask» завершилась с кодом 1: нет прав"},
      {"standard error next", "echo ' boom ' >&2; exit 2", CollectorTaskError::Kind::CommandFailed,
       "команда «Register-ScheduledTask» завершилась с кодом 2: boom"},
      {"nothing said", "exit 1", CollectorTaskError::Kind::CommandFailed,
       "команда «Register-ScheduledTask» завершилась с кодом 1: повышенный сценарий завершился с кодом 1 без сообщения об "
       "ошибке; проверьте, что файл сценария доступен и путь к нему передан целиком"},
  };
  qel_platform::testing::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An old error file lies there before each run. The runner must clear it, or the last two
    // cases would report this stale text as their own failure.
    testing::write_file(error_file, "left from an earlier run");
    // The first four letters differ between the cases and hold no space, so each script gets its
    // own simple file name. write_file() makes it executable by its default mode.
    const auto program = dir / (c.name.substr(0, 4) + ".sh");
    testing::write_file(program, "#!/bin/sh\n" + c.body + "\n");
    const auto result = run_elevated_script(program, dir / "install-task.ps1", error_file, "Register-ScheduledTask", clock);
    EXPECT_EQ(result.has_value(), !c.kind);
    if (c.kind) {
      EXPECT_EQ(result.error().kind, *c.kind);
      EXPECT_EQ(display_error(result.error()), c.text);
    }
  }
  // A program that cannot be started is an input/output error, unlike one that ran and returned a
  // failing code.
  EXPECT_EQ(run_elevated_script(dir / "missing", dir / "s.ps1", error_file, "x", clock).error().kind, CollectorTaskError::Kind::Io);
}

// Exit code 1 alone decides nothing: with the "cannot find" wording it means the default status,
// and with other text it is a failed command that carries the trimmed message.
TEST(WindowsTask, QueryResultByExitCode) {
  EXPECT_TRUE(read_query_result(0, "TaskName: \\qel-collector\r\nStatus: Ready\r\n", "")->installed);
  EXPECT_EQ(*read_query_result(1, "", "ERROR: The system cannot find the file specified.\r\n"), TaskStatus{});
  const auto denied = read_query_result(1, "", "ERROR: Access is denied.\r\n");
  ASSERT_FALSE(denied);
  EXPECT_EQ(display_error(denied.error()), "команда «schtasks /Query» завершилась с кодом 1: ERROR: Access is denied.");
  EXPECT_EQ(display_error(run_task_failure(1)),
            "команда «schtasks /Run» завершилась с кодом 1: задание qel-collector не запущено: schtasks /Run завершился с "
            "кодом 1 (у пользователя без прав администратора этого права нет)");
}

}  // namespace
}  // namespace qel_executor::collector::install::windows
