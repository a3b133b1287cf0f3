/*
 * Runs the desktop program from its arguments to its exit status. It claims the single instance
 * first, then brings up crash reporting, logging, configuration, the runtime and the window, in
 * that order. The window's set-up hook builds the shell state and the command dispatcher, and
 * background jobs wait until the window is ready. After the window loop ends, the guard thread is
 * joined before the runtime stops.
 */
#include "qel_desktop/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "kill_hook.hpp"
#include "qel_desktop/background_jobs.hpp"
#include "qel_desktop/commands/dispatcher.hpp"
#include "qel_desktop/config.hpp"
#include "qel_desktop/launch_guard.hpp"
#include "qel_desktop/runtime.hpp"
#include "qel_desktop/session_plug.hpp"
#include "qel_desktop/session_start.hpp"
#include "qel_desktop/setup.hpp"
#include "qel_desktop/shell_factory.hpp"
#include "qel_desktop/wiki_lint.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/logging_setup.hpp"
#include "qel_observability/seq.hpp"
#include "qel_platform/memory.hpp"
#include "qel_web_view/single_instance.hpp"

namespace qel_desktop {
namespace {

namespace log = qel_observability;
namespace sentry = qel_observability::sentry_client;
namespace web_view = qel_web_view;
constexpr std::string_view kStartupTarget = "qel_desktop_lib::startup";
constexpr std::string_view kHostKind = "desktop";
constexpr int kConfigFailedStatus = 101;
constexpr int kNoWindowStatus = 1;
constexpr std::size_t kRuntimeThreads = 4;

// Logs and prints the text, then aborts: no destructors of the callers run, and the process ends
// by a signal instead of an exit status.
[[noreturn]] void fatal(const std::string& text) {
  log::error(kStartupTarget, "fatal start-up failure", {{"error", text}});
  std::cerr << "qel-desktop: " << text << "\n";
  std::abort();
}

// The program name is skipped. If the current directory can't be read, the error overload leaves
// cwd empty instead of throwing.
web_view::SecondLaunch this_launch(int argc, char** argv) {
  web_view::SecondLaunch launch;
  for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
  std::error_code error;
  launch.cwd = std::filesystem::current_path(error).string();
  return launch;
}

// The data directory is part of the key, so launches with different directories don't count as the
// same instance. Without a directory the key ends at the colon.
std::string instance_key(const std::optional<std::filesystem::path>& data_dir) {
  return "com.qel.desktop:" + (data_dir ? data_dir->string() : std::string());
}

// The masking and the holding of events are both set up before init_logging(), so they are in
// place for its first line. The returned guard has to be kept by the caller.
log::LoggingGuard init_logging(const std::shared_ptr<sentry::Client>& crash, bool test_bridge) {
  log::LoggingConfig config;
  config.default_directives = "info,qel_desktop_lib=info,qel_executor=info";
  config.file_prefix = "client";
  config.max_files = 7;
  if (auto seq = log::seq::config_from_env()) {
    seq->with_property("app", "qel-client").with_property("host_kind", kHostKind).with_property("version", kComponentRelease);
    config.extra_layers.push_back(std::move(seq));
  }
  config.extra_layers.push_back(std::make_shared<sentry::SentryLayer>(crash));
  // The kill hook is looked up only in a test-bridge run; a null hook adds no layer.
  if (auto hook = test_bridge ? kill_hook_from_env() : nullptr) config.extra_layers.push_back(std::move(hook));
  qel_exec_core::anonymizer::adapter_log_mask::mask_logs_as_answers();
  // Until the stored mapping is read into that mask (`MappingRead`).
  log::hold_events();
  return log::init_logging(std::move(config));
}

}  // namespace

// Unknown arguments are ignored, and a repeated session address keeps the last one. The
// test-bridge condition is applied after the loop, so the order of the two arguments doesn't
// matter.
ProgramArgs parse_args(const std::vector<std::string>& args) {
  constexpr std::string_view kSessionUrl = "--session-url=";
  ProgramArgs parsed;
  for (const auto& arg : args) {
    if (arg == "--test-bridge") parsed.test_bridge = true;
    if (arg.starts_with(kSessionUrl)) parsed.session_url = arg.substr(kSessionUrl.size());
  }
  // Only a test run points the session elsewhere.
  if (!parsed.test_bridge) parsed.session_url.reset();
  return parsed;
}

// Returns 0 after handing over to a running instance, its own status for a failed configuration or
// a missing window, and otherwise the status of the window loop.
int run(int argc, char** argv) {
  // What the assistant service sends and the tools answer is large at times;
  // it must not stay resident once freed. Set before any thread starts.
  qel_platform::share_one_heap();
  qel_platform::return_large_blocks_when_freed();
  const auto args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
  const auto data_dir = log::program_data_dir();

  // A second launch hands over before it touches any data or log file.
  auto instance = web_view::SingleInstance::claim(instance_key(data_dir), this_launch(argc, argv));
  // A failed claim is not a hand-over: the program goes on without the facility, and the warning
  // waits until logging is up.
  if (instance && std::holds_alternative<web_view::SingleInstance::HandedOver>(*instance)) return 0;

  const auto environment = sentry::environment_name();
  auto crash_guard = sentry::init({.dsn = sentry::dsn(), .environment = environment,
                                   .release = std::string(kComponentRelease), .host_kind = std::string(kHostKind)});
  // Null when crash reporting did not start; the users below have to allow for that.
  const std::shared_ptr<sentry::Client> crash = crash_guard ? crash_guard->client() : nullptr;
  // The move is done before logging starts, so its outcome is kept and logged afterwards.
  const auto legacy = log::migrate_legacy_data_dir();
  auto logging = init_logging(crash, args.test_bridge);
  sentry::log_status(crash != nullptr, crash ? crash->transport_error() : std::string(), environment, kHostKind);
  log::log_legacy_move_outcome(legacy);
  if (!instance) log::warn(kStartupTarget, "single-instance facility unavailable", {{"error", instance.error()}});

  auto config = build_context_on_own_thread();
  if (!config) {
    // A thread that could not be started aborts the program, while a configuration that is merely
    // wrong is printed and gives an exit status.
    if (config.error().thread_failed) fatal(config.error().text);
    std::cerr << "qel-desktop: " << config.error().text << "\n";
    return kConfigFailedStatus;
  }

  // Declared before the shell, so it is destroyed after it; the hooks and the dispatcher refer to
  // it.
  Runtime runtime(kRuntimeThreads);
  auto shell = make_shell(*config, args.test_bridge);
  if (!shell) {
    // No window can exist (no display, no web view): nothing is started.
    log::error("qel_desktop_lib::launch_guard", "main window was not created (WebView2 failed); exiting without background jobs",
               {{"error", shell.error()}});
    return kNoWindowStatus;
  }
  web_view::Shell& window = **shell;

  const auto label = config->main_window.label;
  if (instance) {
    auto& primary = std::get<std::unique_ptr<web_view::SingleInstance>>(*instance);
    // Later launches are served only once the window exists, because the callback refers to it.
    primary->serve([&window, label](web_view::SecondLaunch launch) {
      launch_guard::on_second_instance(window, label, launch);
    });
  }

  // These outlive the window loop because the hooks capture them by reference: set-up fills the
  // dispatcher and the guard while the loop is already in use.
  web_view::Dispatcher window_commands;
  std::thread guard;
  web_view::ShellHooks hooks;
  hooks.setup = [&](web_view::Shell& live) {
    auto outcome = setup({.config = *config, .runtime = runtime, .window = live, .data_dir = data_dir,
                          .clock = qel_platform::system_clock(), .random = qel_platform::system_random(),
                          .crash_client = crash});
    // fatal() doesn't return, so the outcome holds a value below. A missing data directory also
    // ends here, which is why *data_dir can be read further down.
    if (!outcome) fatal(outcome.error().text);
    // The dependencies come from a function, called for each new client, so a restarted session
    // gets its own transport and timer.
    auto sessions = std::make_shared<SessionStarter>(outcome->shell, live, runtime, session_plug(),
                                                     [state = outcome->shell] { return live_session_deps(state); },
                                                     args.session_url);
    window_commands = commands::make_dispatcher(std::make_shared<commands::CommandContext>(
        commands::CommandContext{outcome->shell, outcome->router, runtime, live, std::move(sessions)}));
    // The jobs get a copy of the shell state, but the runtime by reference; it must not be stopped
    // before this thread has ended.
    guard = launch_guard::start_when_window_ready(live, label, [shell = outcome->shell, &runtime, dir = *data_dir] {
      start_wiki_lint(shell, runtime);
      start_background_jobs(shell, dir, runtime);
    });
  };
  // The shell's own operations are tried only for commands that the main dispatcher turned down.
  // That dispatcher is captured by reference because set-up assigns it later.
  hooks.dispatch = [&window_commands, shell_ops = shell_operations(*config, runtime)](web_view::Invocation& invocation) {
    return window_commands(invocation) || shell_ops(invocation);
  };
  const int status = window.run(std::move(hooks));
  // The thread exists only if set-up got that far. Destroying a std::thread that is still joinable
  // would terminate the program.
  if (guard.joinable()) guard.join();
  runtime.stop();
  return status;
}

}  // namespace qel_desktop
