/*
 * Builds the command context over an in-memory database, registers the handlers on it once and
 * ends, releasing everything with the coroutine's locals. A database that cannot be opened stops
 * the process, because the coroutine has no result through which to report a failure.
 */
#include "skeleton.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "qel_base/version.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_executor/commands/mod.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines of this file for ones from aligned_alloc and reports their
// release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::main {
namespace {

namespace log = qel_observability;
namespace confirmation = qel_executor::commands::confirmation;
constexpr std::string_view kSkeletonTarget = "qel_executor";
constexpr std::size_t kMaskingEvents = 200;

// Writes to standard error as well as to the log, since abort() runs no destructors and log lines
// still queued may be lost. It never returns, so the caller may dereference the value it has just
// checked.
[[noreturn]] void unrecoverable(std::string_view text, const std::string& error) {
  log::error(kSkeletonTarget, std::string(text), {{"error", error}});
  std::cerr << "qel-executor: " << text << ": " << error << "\n";
  std::abort();
}

}  // namespace

boost::asio::awaitable<void> run_skeleton() {
  log::info(kSkeletonTarget, "qel-executor: skeleton runtime started", {{"version", std::string(qel_base::kProductVersion)}});
  auto handle = qel_exec_core::db::open_in_memory();
  if (!handle) unrecoverable("in-memory SQLite must initialise", handle.error());
  auto db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  auto clock = qel_platform::system_clock();
  // The same masked store goes to the context, the launcher and the autodetect service, so they
  // share one view of the secrets.
  auto secrets = qel_exec_core::anonymizer::stored_secrets::masked_store(qel_keyring::machine_store(), clock);
  // The db, secrets and clock are copied rather than moved into their members, because later
  // initialisers use them again; moving them at first use would hand null pointers to the rest.
  qel_executor::commands::CommandContext context{
      .db = db,
      .secrets = secrets,
      .sender = std::make_shared<qel_exec_proto::NoopWsSender>(),
      .gate = std::make_shared<confirmation::DenyAllGate>(),
      .launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(
          std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), secrets),
      .mapping_events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(kMaskingEvents),
      .confirmation_handler =
          confirmation::confirmation_response_handler(std::make_shared<confirmation::PendingConfirmations>(), clock),
      .autodetect = qel_exec_launcher::autodetect::new_service(db, secrets),
      .clock = clock,
  };
  // The context is moved in and must not be used afterwards. The router lives until the coroutine
  // ends, so the last log line is written before it is dropped.
  auto router = co_await qel_executor::commands::register_handlers(std::move(context));
  log::info(kSkeletonTarget, "qel-executor: skeleton runtime exiting (ep-1b children will fill in the loop)");
}

}  // namespace qel_executor::main
#pragma GCC diagnostic pop
