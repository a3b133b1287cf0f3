/*
 * Starts a server as a child process and builds the shared state that its host lives on. The spawn
 * options come from the config, the child's three pipe ends are taken over, and two tasks are
 * started, one reading standard output and one reading the error stream. The input, child slot,
 * exit state and pending table are held by shared pointers, so the reader tasks and the host's
 * methods work on the same objects. A failed process start or a missing pipe ends in an error
 * before any task exists.
 */
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "mcp_host/host_parts.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host {

namespace process = qel_platform::process;
namespace log = qel_observability;

namespace detail {

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

// The module after "-m" wins over the program: "python -m pkg.server" gives "pkg.server".
// Otherwise the program's last path component loses its last extension, so "/opt/my.server.exe"
// gives "my.server". An "-m" that is the last argument names nothing and falls through to the
// program.
std::string adapter_label(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (const auto m = std::ranges::find(args, "-m"); m != args.end() && std::next(m) != args.end()) return *std::next(m);
  std::string_view name = program.native();
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return "unknown";
  // A dot at the front is no extension: ".tool" stays whole, where cutting at it would leave an
  // empty label.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace detail

namespace {

using detail::HostParts;

process::SpawnOptions build_command(const McpHostConfig& config) {
  process::SpawnOptions options{.program = config.program, .args = config.args, .search_path = true};
  for (const auto& [name, value] : config.env) options.set_environment[name] = value;
  // The job's system may still change the options here, so this has to come before the process is
  // created.
  if (config.job) config.job->system->prepare_spawn(options);
  return options;
}

struct Stdio {
  process::PipeEnd in;
  process::PipeEnd out;
  process::PipeEnd err;
};

// The ends are taken out of the child before any is checked, and only the first one missing is
// reported, in the order stdin, stdout, stderr.
std::expected<Stdio, McpError> take_stdio(process::Child& child) {
  Stdio stdio{child.take_stdin(), child.take_stdout(), child.take_stderr()};
  if (!stdio.in.is_open()) return std::unexpected(McpError::transport("child stdin not piped"));
  if (!stdio.out.is_open()) return std::unexpected(McpError::transport("child stdout not piped"));
  if (!stdio.err.is_open()) return std::unexpected(McpError::transport("child stderr not piped"));
  return stdio;
}

}  // namespace

nlohmann::json build_init_meta(const McpHostConfig& config) {
  nlohmann::json meta = nlohmann::json::object();
  meta["qel_config"] = config.qel_config;
  // Without secrets the key is left out altogether, not sent as null.
  if (config.qel_secrets) meta["qel_secrets"] = *config.qel_secrets;
  return meta;
}

std::expected<McpHost, McpError> McpHost::spawn(const boost::asio::any_io_executor& executor, McpHostConfig config) {
  auto child = process::Child::spawn(build_command(config));
  if (!child) return std::unexpected(McpError::spawn(detail::os_error_text(child.error())));
  log::info("qel_exec_core::mcp_host", "spawned MCP subprocess", {{"pid", child->id()}});

  std::shared_ptr<const job::Job> membership;
  // Needs the pid, so it can only follow the spawn, and it reads `config` before that is moved
  // away below.
  if (config.job) membership = job::place_in_job(*config.job, child->id(), config.program.string());
  auto stdio = take_stdio(*child);
  if (!stdio) return std::unexpected(stdio.error());

  auto parts = std::make_unique<HostParts>();
  // From here on `config` is moved from; later reads go through `parts->config`.
  parts->config = std::make_shared<const McpHostConfig>(std::move(config));
  parts->child = std::make_shared<detail::ChildSlot>();
  parts->child->child = *std::move(child);
  parts->input = std::make_shared<detail::InputSlot>(executor);
  parts->input->pipe.emplace(executor, std::move(stdio->in));
  parts->handshake_done = std::make_shared<std::atomic<bool>>(false);
  parts->exit_state = std::make_shared<detail::ExitState>();
  parts->pending = std::make_shared<detail::PendingTable>();
  parts->next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  parts->job_membership = std::move(membership);

  std::string adapter = detail::adapter_label(parts->config->program, parts->config->args);
  // Asked before this start's handshake can mark it, so that the first start
  // of a missing server still warns of its exit.
  const bool known_missing = parts->config->package_warnings && parts->config->package_warnings->warned(adapter);
  // `adapter` is moved in here, so the lookup of `known_missing` had to be done with it before.
  detail::CrashContext context{std::move(adapter),
                               known_missing,
                               parts->child,
                               parts->input,
                               parts->handshake_done,
                               parts->exit_state,
                               parts->config->timer,
                               executor};
  parts->stdout_task = std::make_shared<detail::TaskSlot>();
  // `start` calls the lambda once and destroys it on returning, while the task runs on. The
  // captures are therefore moved on into the reader, which is why the lambda is mutable.
  parts->stdout_task->task = detail::TaskHandle::start(
      executor, [pipe = process::AsyncPipe(executor, std::move(stdio->out)), pending = parts->pending,
                 context = std::move(context), mask = parts->config->mask,
                 timer = parts->config->timer](const auto&) mutable {
        return detail::read_stdout(std::move(pipe), std::move(pending), std::move(context), std::move(mask),
                                   std::move(timer));
      });
  parts->stderr_tail = std::make_shared<detail::StderrTail>();
  parts->stderr_task = std::make_shared<detail::TaskSlot>();
  parts->stderr_task->task = detail::TaskHandle::start(
      executor, [pipe = process::AsyncPipe(executor, std::move(stdio->err)), tail = parts->stderr_tail,
                 mask = parts->config->mask, timer = parts->config->timer](const auto&) mutable {
        return detail::read_stderr(std::move(pipe), std::move(tail), std::move(mask), std::move(timer));
      });
  return McpHost(std::move(parts));
}

McpHost::McpHost(std::unique_ptr<detail::HostParts> parts) : parts_(std::move(parts)) {}
McpHost::McpHost(McpHost&&) noexcept = default;
McpHost& McpHost::operator=(McpHost&&) noexcept = default;
// Defined here because destroying the unique_ptr needs `HostParts` as a complete type.
McpHost::~McpHost() = default;

const McpHostConfig& McpHost::config() const { return *parts_->config; }

// Gives the pid of a running child. Nothing comes back when `terminate` has taken the child out,
// when its status can't be read, or when it has exited.
std::optional<std::uint32_t> McpHost::is_alive() const {
  // `terminate` empties the slot under the same mutex, so the child can't be taken away between
  // the check and its use.
  std::lock_guard lock(parts_->child->mutex);
  auto& child = parts_->child->child;
  if (!child) return std::nullopt;
  const auto status = child->try_wait();
  if (!status || status->has_value()) return std::nullopt;
  return child->id();
}

}  // namespace qel_exec_core::mcp_host
