// The Windows form of the collector's task: the PowerShell scripts that
// register and remove it, the elevated run of such a script, and the
// reading of the verbose `schtasks /Query` listing. Pure texts here; the
// Windows scheduler runs them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/helpers.hpp"
#include "qel_executor/collector/install/install.hpp"

namespace qel_executor::collector::install::windows {

inline constexpr int kElevationDeclinedCode = 1223;

// `SystemRoot` joined with System32\schtasks.exe, or the bare name.
std::string schtasks_path(const std::optional<std::string>& system_root);
// `SystemRoot` joined with System32\WindowsPowerShell\v1.0\powershell.exe, or the bare name.
std::string powershell_path(const std::optional<std::string>& system_root);
// /Query /TN qel-collector /FO LIST /V
std::vector<std::string> query_arguments();

// A PowerShell single-quoted literal.
std::string ps_quote(std::string_view value);
// The program folder in double quotes, its trailing backslashes doubled.
std::string program_dir_argument(std::string_view program_dir);

std::string install_script_text(std::string_view task_name, std::string_view staged, std::string_view program_dir,
                                std::string_view account, std::string_view error_file);
std::string uninstall_script_text(std::string_view task_name, std::string_view error_file);
// The -Command text that starts PowerShell elevated on the script and
// exits with its code, or 1223 when the user declines.
std::string elevated_command(std::string_view powershell, std::string_view script_path);
// The message of a failed elevated run: the error file's text, else the
// standard error, else the generic text with the code.
std::string elevated_failure_detail(int code, const std::optional<std::string>& error_file, std::string_view stderr_text);

// Runs the script elevated through `powershell` (written by the caller):
// success, ElevationDeclined for code 1223, CommandFailed with the detail
// above for any other code, Io when PowerShell cannot be started.
std::expected<void, CollectorTaskError> run_elevated_script(const std::filesystem::path& powershell,
                                                            const std::filesystem::path& script,
                                                            const std::filesystem::path& error_file, std::string_view what,
                                                            const qel_platform::Clock& clock);

// The failure of an elevated run that ended with a non-zero `code`.
CollectorTaskError elevated_failure(int code, std::string_view what, const std::optional<std::string>& error_file,
                                    std::string_view stderr_text);

// The task's state from a finished `schtasks /Query`: its exit code and
// its output and error streams as the program wrote them.
std::expected<TaskStatus, CollectorTaskError> read_query_result(int code, std::string_view out, std::string_view err,
                                                                 const qel_exec_core::ZoneOffsetAt& zone = qel_exec_core::machine_zone());

// The failure of `schtasks /Run` with its exit code.
CollectorTaskError run_task_failure(int code);

std::expected<TaskStatus, CollectorTaskError> parse_query_answer(std::string_view listing,
                                                       const qel_exec_core::ZoneOffsetAt& zone = qel_exec_core::machine_zone());
bool is_task_missing(std::string_view output);

}  // namespace qel_executor::collector::install::windows
