// Running the task scripts elevated, and reading what `schtasks` answered.
#include <fstream>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_executor/collector/install/windows.hpp"
#include "qel_executor/collector/rac/rac.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/files.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::install::windows {
namespace {

constexpr std::string_view kTarget = "qel::collector::install";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
namespace log = qel_observability;

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto decoded = qel_base::unicode::decode_at(bytes, at);
    qel_base::unicode::append_utf8(out, decoded.code_point);
    at += decoded.length;
  }
  return out;
}

// The error file's text when it reads as UTF-8, without PowerShell's
// byte-order mark.
std::optional<std::string> read_error_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text.starts_with(kBom)) text.erase(0, kBom.size());
  if (!qel_base::unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::expected<void, CollectorTaskError> run_elevated_script(const std::filesystem::path& powershell,
                                                            const std::filesystem::path& script,
                                                            const std::filesystem::path& error_file, std::string_view what,
                                                            const qel_platform::Clock& clock) {
  (void)qel_platform::files::remove_file(error_file);
  const auto start = clock.steady_now();
  auto child = qel_platform::process::Child::spawn(
      {.program = powershell,
       .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                elevated_command(powershell.string(), script.string())},
       .stdin_mode = qel_platform::process::Stdio::Null});
  if (!child) return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::Io, .io = child.error()});
  auto output = child->read_all_output();
  auto status = child->wait();
  if (!status) return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::Io, .io = status.error()});
  const std::string err = output ? std::string(qel_base::unicode::trim(lossy_utf8(output->err))) : std::string();
  const int code = status->code.value_or(-1);
  if (code == 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
    log::info(kTarget, "command finished", {{"what", what}, {"duration_ms", static_cast<std::int64_t>(ms)}});
    return {};
  }
  log::warn(kTarget, "command failed", {{"what", what}, {"code", code}, {"stderr", err}});
  return std::unexpected(elevated_failure(code, what, read_error_file(error_file), err));
}

CollectorTaskError elevated_failure(int code, std::string_view what, const std::optional<std::string>& error_file,
                                    std::string_view stderr_text) {
  if (code == kElevationDeclinedCode) return CollectorTaskError::of(CollectorTaskError::Kind::ElevationDeclined);
  return {.kind = CollectorTaskError::Kind::CommandFailed,
          .what = std::string(what),
          .code = code,
          .text = elevated_failure_detail(code, error_file, stderr_text)};
}

std::expected<TaskStatus, CollectorTaskError> read_query_result(int code, std::string_view out, std::string_view err,
                                                                 const qel_exec_core::ZoneOffsetAt& zone) {
  const auto joined = collector::rac::decode_output(out) + "\n" + collector::rac::decode_output(err);
  if (code == 0) return parse_query_answer(joined, zone);
  if (is_task_missing(joined)) {
    log::info(kTarget, "schtasks /Query: задания нет", {{"code", code}});
    return TaskStatus{};
  }
  const std::string detail(qel_base::unicode::trim(joined));
  log::warn(kTarget, "schtasks /Query failed", {{"code", code}, {"detail", detail}});
  return std::unexpected(
      CollectorTaskError{.kind = CollectorTaskError::Kind::CommandFailed, .what = "schtasks /Query", .code = code, .text = detail});
}

CollectorTaskError run_task_failure(int code) {
  return {.kind = CollectorTaskError::Kind::CommandFailed,
          .what = "schtasks /Run",
          .code = code,
          .text = fmt::format("задание {} не запущено: schtasks /Run завершился с кодом {} (у пользователя без прав "
                              "администратора этого права нет)",
                              kTaskName, code)};
}

}  // namespace qel_executor::collector::install::windows
