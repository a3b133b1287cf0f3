// The PowerShell texts of the Windows task.
#include <fmt/format.h>

#include "qel_executor/collector/install/windows.hpp"

namespace qel_executor::collector::install::windows {
namespace {

constexpr std::string_view kScriptsBom = "\xEF\xBB\xBF";

std::string lines(std::initializer_list<std::string> items) {
  std::string text(kScriptsBom);
  for (const auto& line : items) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string tool_path(const std::optional<std::string>& system_root, std::string_view tail, std::string_view bare) {
  if (!system_root) return std::string(bare);
  std::string path = *system_root;
  if (!path.ends_with('\\')) path += '\\';
  return path + std::string(tail);
}

}  // namespace

std::string schtasks_path(const std::optional<std::string>& system_root) {
  return tool_path(system_root, "System32\\schtasks.exe", "schtasks.exe");
}

std::string powershell_path(const std::optional<std::string>& system_root) {
  return tool_path(system_root, "System32\\WindowsPowerShell\\v1.0\\powershell.exe", "powershell.exe");
}

std::vector<std::string> query_arguments() { return {"/Query", "/TN", std::string(kTaskName), "/FO", "LIST", "/V"}; }

std::string ps_quote(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string program_dir_argument(std::string_view program_dir) {
  const auto kept = program_dir.find_last_not_of('\\');
  const auto trailing = kept == std::string_view::npos ? program_dir.size() : program_dir.size() - kept - 1;
  return "\"" + std::string(program_dir) + std::string(trailing, '\\') + "\"";
}

std::string install_script_text(std::string_view task_name, std::string_view staged, std::string_view program_dir,
                                std::string_view account, std::string_view error_file) {
  const auto argument = "--collector --program-dir " + program_dir_argument(program_dir);
  return lines({
      "$ErrorActionPreference = 'Stop'",
      "try {",
      "$name = " + ps_quote(task_name),
      "$exe = " + ps_quote(staged),
      "$user = " + ps_quote(account),
      fmt::format("$action = New-ScheduledTaskAction -Execute $exe -Argument {} -WorkingDirectory {}", ps_quote(argument),
                  ps_quote(program_dir)),
      "$revive = New-ScheduledTaskTrigger -Once -At (Get-Date) -RepetitionInterval (New-TimeSpan -Minutes 5) "
      "-RepetitionDuration (New-TimeSpan -Days 3650)",
      "$triggers = @((New-ScheduledTaskTrigger -AtStartup), (New-ScheduledTaskTrigger -AtLogOn -User $user), $revive)",
      "$principal = New-ScheduledTaskPrincipal -UserId $user -LogonType S4U -RunLevel Limited",
      "$settings = New-ScheduledTaskSettingsSet -MultipleInstances IgnoreNew -ExecutionTimeLimit ([TimeSpan]::Zero) "
      "-Priority 7 -StartWhenAvailable -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -RestartCount 3 "
      "-RestartInterval (New-TimeSpan -Minutes 1)",
      "if (Get-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue) {",
      "Stop-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue",
      "}",
      "Register-ScheduledTask -TaskName $name -Action $action -Trigger $triggers -Principal $principal -Settings "
      "$settings -Description '1С Кел: непрерывная запись показателей сервера' -Force | Out-Null",
      "Start-ScheduledTask -TaskName $name",
      "exit 0",
      "} catch {",
      "$_ | Out-String | Out-File -FilePath " + ps_quote(error_file) + " -Encoding utf8",
      "exit 1",
      "}",
  });
}

std::string uninstall_script_text(std::string_view task_name, std::string_view error_file) {
  return lines({
      "$ErrorActionPreference = 'Stop'",
      "try {",
      "$name = " + ps_quote(task_name),
      "if (Get-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue) {",
      "Stop-ScheduledTask -TaskName $name -ErrorAction SilentlyContinue",
      "Unregister-ScheduledTask -TaskName $name -Confirm:$false",
      "}",
      "exit 0",
      "} catch {",
      "$_ | Out-String | Out-File -FilePath " + ps_quote(error_file) + " -Encoding utf8",
      "exit 1",
      "}",
  });
}

std::string elevated_command(std::string_view powershell, std::string_view script_path) {
  const auto list = fmt::format("'-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass','-File',{}",
                                ps_quote("\"" + std::string(script_path) + "\""));
  return fmt::format(
      "$ErrorActionPreference = 'Stop'; try {{ $p = Start-Process -FilePath {} -ArgumentList @({}) -Verb RunAs -Wait "
      "-PassThru -WindowStyle Hidden; exit $p.ExitCode }} catch {{ $inner = $_.Exception.InnerException; if (($null -ne "
      "$inner -and $inner.NativeErrorCode -eq {}) -or $_.Exception.Message -match '(?i)cancel|отмен') {{ exit {} }}; "
      "Write-Error $_; exit 1 }}",
      ps_quote(powershell), list, kElevationDeclinedCode, kElevationDeclinedCode);
}

std::string elevated_failure_detail(int code, const std::optional<std::string>& error_file, std::string_view stderr_text) {
  const auto trim = [](std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::string();
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
  };
  if (error_file) {
    if (auto text = trim(*error_file); !text.empty()) return text;
  }
  if (auto text = trim(stderr_text); !text.empty()) return text;
  return fmt::format(
      "повышенный сценарий завершился с кодом {} без сообщения об ошибке; проверьте, что файл сценария доступен и путь к "
      "нему передан целиком",
      code);
}

}  // namespace qel_executor::collector::install::windows
