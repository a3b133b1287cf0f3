#include "commands/reports.hpp"

#include <mutex>
#include <vector>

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

// Report builds read on connections of their own (the store is in WAL mode),
// not under the commands' lock, so chart and list commands answer while a
// build runs. An idle connection waits for the next build; builds at once
// each take their own.
class ReadConnections {
 public:
  explicit ReadConnections(std::shared_ptr<::qel_executor::collector::update::SharedStore> shared,
                           std::shared_ptr<const qel_platform::Clock> clock)
      : shared_(std::move(shared)), clock_(std::move(clock)) {}

  std::expected<qel_metrics_store::MetricsStore, std::string> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto store = std::move(idle_.back());
        idle_.pop_back();
        return store;
      }
    }
    auto opened = qel_metrics_store::MetricsStore::open(shared_->store.path(), shared_->store.config(), clock_);
    if (!opened) return std::unexpected(qel_metrics_store::to_string(opened.error()));
    return std::move(*opened);
  }

  void give_back(qel_metrics_store::MetricsStore store) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(store));
  }

 private:
  std::shared_ptr<::qel_executor::collector::update::SharedStore> shared_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  std::mutex mutex_;
  std::vector<qel_metrics_store::MetricsStore> idle_;
};

qel_exec_reports::StoreRunner read_runner(std::shared_ptr<::qel_executor::collector::update::SharedStore> shared,
                                          std::shared_ptr<const qel_platform::Clock> clock, boost::asio::any_io_executor blocking) {
  if (!shared) return {};
  auto connections = std::make_shared<ReadConnections>(std::move(shared), std::move(clock));
  return [connections, blocking](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto body = [connections, work = std::move(work)]() -> std::expected<void, std::string> {
      auto store = connections->take();
      if (!store) return std::unexpected(std::move(store.error()));
      work(*store);
      connections->give_back(std::move(*store));
      return {};
    };
    auto ran = co_await collector::run_blocking(blocking, std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    co_return std::move(*ran);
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
          .passport = qel_exec_reports::reports::blocks::passport::make_handler({sources.launcher.clone_with_fresh_cache()}),
          .build_store = read_runner(sources.metrics, sources.clock, sources.blocking),
          .unreadable = sources.metrics_unreadable};
}

qel_exec_reports::CommandDeps deps(const CommandContext& context, const Stamp& stamp) {
  return deps(ReportSources{.db = context.db,
                            .metrics = context.metrics,
                            .blocking = context.blocking,
                            .launcher = context.launcher,
                            .clock = stamp.clock,
                            .random = stamp.random,
                            .metrics_unreadable = context.metrics_unreadable});
}

}  // namespace qel_executor::commands::reports
