// The text forms of the Linux task: the two unit files and the reading of
// `systemctl show`.
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "qel_platform/scheduler.hpp"

namespace qel_platform::scheduler::systemd {
namespace {

// Specifiers start with '%' in every unit setting.
std::optional<std::string> unit_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// "{ path=/x/y ; argv[]=/x/y --a ; … }": the text after "path=".
std::optional<std::string> exec_path(std::string_view value) {
  const auto start = value.find("path=");
  if (start == std::string_view::npos) return std::nullopt;
  auto rest = value.substr(start + 5);
  const auto end = rest.find(" ;");
  const auto path = trim(rest.substr(0, end));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::filesystem::path> user_unit_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::filesystem::path(config) / "systemd" / "user";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".config" / "systemd" / "user";
  }
  return std::nullopt;
}

std::optional<std::string> quote_exec_arg(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    switch (c) {
      case '\n':
      case '\r':
        return std::nullopt;
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> service_unit(const TaskDefinition& task) {
  auto description = unit_text(task.description);
  auto working_dir = unit_text(task.working_dir.string());
  auto exec = quote_exec_arg(task.program.string());
  if (!description || !working_dir || !exec) return std::nullopt;
  std::string command = *exec;
  for (const auto& arg : task.args) {
    auto quoted = quote_exec_arg(arg);
    if (!quoted) return std::nullopt;
    command += ' ';
    command += *quoted;
  }
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "StartLimitIntervalSec=600\n"
      "StartLimitBurst=4\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "WorkingDirectory={}\n"
      "ExecStart={}\n"
      "Restart=on-failure\n"
      "RestartSec=60\n",
      *description, *working_dir, command);
}

std::string timer_unit(const TaskDefinition& task) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Timer]\n"
      "OnStartupSec=0\n"
      "OnUnitActiveSec={}min\n"
      "Unit={}.service\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      unit_text(task.description).value_or(""), task.repeat.count(), task.name);
}

TaskStatus parse_show(std::string_view text, std::string_view account) {
  TaskStatus state;
  std::optional<std::int64_t> status;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = line.substr(0, eq);
    const auto value = trim(line.substr(eq + 1));
    if (key == "LoadState") {
      state.installed = value == "loaded";
    } else if (key == "ActiveState" && !value.empty()) {
      state.state = std::string(value);
    } else if (key == "ExecMainStartTimestamp" && value.starts_with('@')) {
      if (auto ts = parse_i64(value.substr(1)); ts && *ts > 0) state.last_run_ts = ts;
    } else if (key == "ExecMainStatus") {
      status = parse_i64(value);
    } else if (key == "ExecStart") {
      state.executable = exec_path(value);
    }
  }
  if (!state.installed) return TaskStatus{};
  if (state.last_run_ts) state.last_result = status;
  state.principal = std::string(account);
  return state;
}

}  // namespace qel_platform::scheduler::systemd
