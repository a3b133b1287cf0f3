/*
 * Turns the command line into one of the program's runs and returns its exit code. Help, version
 * and usage errors are answered before any logging or crash reporting is started. The collector
 * run parks its guards in the process-wide slot and flushes them before each return; the skeleton
 * run keeps them in a local and lets the end of the scope drop them. Both drive their coroutine on
 * a thread pool while the calling thread waits for its end.
 */
#include "program.hpp"

#include <cstdio>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "args.hpp"
#include "collector_mode.hpp"
#include "observability.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_executor/collector/priority.hpp"
#include "qel_executor/collector/self_update.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/priority.hpp"
#include "qel_platform/process.hpp"
#include "skeleton.hpp"

namespace qel_executor::main {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace update = qel_executor::collector::update;
constexpr std::string_view kProgramTarget = "qel_executor";

// The multi-threaded runtime: as many threads as the machine has cores.
template <class T>
T run_on_runtime(asio::awaitable<T> work) {
  asio::thread_pool runtime;
  // An exception that leaves the coroutine is stored in the future and rethrown by get() on the
  // calling thread.
  auto finished = asio::co_spawn(runtime, std::move(work), asio::use_future);
  // With no result to return the pool is joined without a stop, so work the coroutine left behind
  // is finished first.
  if constexpr (std::is_void_v<T>) {
    finished.get();
    runtime.join();
  } else {
    // The result has to be taken before the stop below; stopping first could abandon the coroutine
    // and leave the future without a value.
    auto result = finished.get();
    // What is still queued is cancelled with the runtime.
    runtime.stop();
    runtime.join();
    return result;
  }
}

namespace sentry = qel_observability::sentry_client;

// Crash files no mode loaded known values for: their frames name their files alone.
void send_crash_files_unmasked(const std::weak_ptr<sentry::Client>& crash) {
  // The reference is weak so that holding it does not prolong the client's life; with no client,
  // or one already dropped, nothing is sent.
  if (const auto client = crash.lock()) client->send_crash_files(sentry::KnownValues::Unavailable);
}

int run_skeleton_mode() {
  // Held until the return: dropping the guards earlier would end logging and crash reporting while
  // the skeleton still runs.
  auto guards = init_observability("executor", "client");
  send_crash_files_unmasked(crash_client(guards));
  run_on_runtime(run_skeleton());
  return kExitOk;
}

int run_collector_mode(const Collector& command) {
  // Done before logging exists, so the result is kept here and reported once there is a logger to
  // take it.
  const auto lowered = qel_platform::lower_current_process_cpu_priority();
  auto guards = init_observability("collector", "collector");
  // Taken before the guards are moved into the slot, after which this function can no longer reach
  // them.
  const auto crash = crash_client(guards);
  park_observability(std::move(guards));
  qel_executor::collector::priority::report_process_priority(lowered);
  if (command.program_dir) {
    // Set before report_adapters, whose program lookup takes no directory argument of its own.
    qel_exec_core::local_catalog::set_configured_program_dir(*command.program_dir);
  } else {
    log::info(kProgramTarget, "qel-executor --collector: папка программы не задана; переходники ищутся рядом с образом");
  }
  report_adapters(command.program_dir);
  const auto store_path = qel_metrics_store::default_path();
  const auto now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const auto decision = update::check_program_dir(command.program_dir, store_path, now);
  // Both decisions end the process with success before the collector's runtime is started, so the
  // crash files are sent here; other decisions go on to the run.
  if (decision == update::SelfUpdateDecision::StandAside || decision == update::SelfUpdateDecision::Replace) {
    log::info(kProgramTarget, "qel-executor --collector: работы не поднимаем, выходим",
              {{"decision", std::string(update::to_string(decision))}});
    send_crash_files_unmasked(crash);
    flush_observability();
    return kExitOk;
  }
  const auto outcome = run_on_runtime(run_collector(crash));
  int code = kExitOk;
  if (!outcome) {
    // A start that failed may have failed before its known values were loaded.
    send_crash_files_unmasked(crash);
    log::error(kProgramTarget, "qel-executor --collector: failed to start", {{"error", outcome.error()}});
    code = kExitRunFailed;
  }
  // Flushed before returning so that the lines above, a failed start included, are written out
  // without relying on the destruction of the static slot.
  flush_observability();
  return code;
}

}  // namespace

void report_adapters(const std::optional<std::filesystem::path>& program_dir) {
  namespace catalog = qel_exec_core::local_catalog;
  for (const auto* name : {"qel-mcp-1c-eventlog", "qel-mcp-1c-techlog", "python"}) {
    // On Linux the interpreter of the Python servers is python3.
    const std::filesystem::path program = std::string_view(name) == "python"
                                              ? std::filesystem::path(qel_platform::process::python_program())
                                              : std::filesystem::path(name);
    // Every place a start looks in, PATH included: an interpreter found
    // there only is no fault.
    const auto resolved = catalog::resolve_program(program);
    // An absolute path counts as found. For instance, /usr/bin/python3 is logged as found, while a
    // plain python3 handed back unresolved leads to the warning, which stops nothing.
    if (resolved.is_absolute()) {
      log::info(kProgramTarget, "переходник найден", {{"name", std::string(name)}, {"path", resolved.string()}});
    } else {
      log::warn(kProgramTarget,
                "переходник не найден ни рядом с образом, ни в папке программы; останется поиск по PATH, и работы через "
                "переходники могут не подняться",
                {{"name", std::string(name)}, {"program_dir", program_dir ? program_dir->string() : std::string()}});
    }
  }
}

int run_program(const std::vector<std::string>& args) {
  const auto command = parse_command_line(args);
  if (std::holds_alternative<Help>(command)) {
    std::cout << usage_text() << std::flush;
    return kExitOk;
  }
  if (std::holds_alternative<Version>(command)) {
    std::cout << qel_base::kProductVersion << "\n" << std::flush;
    return kExitOk;
  }
  // Goes to standard error with an exit code of its own, so standard output carries only text that
  // was asked for.
  if (const auto* error = std::get_if<UsageError>(&command)) {
    std::cerr << usage_error_output(*error) << std::flush;
    return kExitUsage;
  }
  if (const auto* collector = std::get_if<Collector>(&command)) return run_collector_mode(*collector);
  return run_skeleton_mode();
}

}  // namespace qel_executor::main
