#include "commands/reports.hpp"

#include <mutex>

#include "commands/collector_blocking.hpp"
#include "qel_exec_reports/reports/passport.hpp"

namespace qel_executor::commands::reports {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Store work runs on the blocking pool under the store's mutex, never on
// the IPC runtime's threads.
qel_exec_reports::StoreRunner store_runner(std::shared_ptr<::qel_executor::collector::update::SharedStore> shared,
                                           boost::asio::any_io_executor blocking) {
  if (!shared) return {};
  return [shared, blocking](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    // Named before the co_await: g++ 12 destroys a capturing temporary of a
    // co_await expression twice.
    auto body = [shared, work = std::move(work)]() {
      std::lock_guard lock(shared->mutex);
      work(shared->store);
      return true;
    };
    auto ran = co_await collector::run_blocking(blocking, std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    co_return std::expected<void, std::string>{};
  };
}

#pragma GCC diagnostic pop

}  // namespace

qel_exec_reports::CommandDeps deps(const ReportSources& sources) {
  return {.db = sources.db,
          .store = store_runner(sources.metrics, sources.blocking),
          .clock = sources.clock,
          .random = sources.random,
          // The passport's DBMS server runs under a launcher of its own,
          // kept from one report to the next.
          .passport = qel_exec_reports::reports::blocks::passport::make_handler({sources.launcher.clone_with_fresh_cache()})};
}

qel_exec_reports::CommandDeps deps(const CommandContext& context, const Stamp& stamp) {
  return deps(ReportSources{.db = context.db,
                            .metrics = context.metrics,
                            .blocking = context.blocking,
                            .launcher = context.launcher,
                            .clock = stamp.clock,
                            .random = stamp.random});
}

}  // namespace qel_executor::commands::reports
