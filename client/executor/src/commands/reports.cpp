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
namespace update = ::qel_executor::collector::update;

// The text of a store the holder does not hold.
std::string refused_text(const update::StoreSight& sight) {
  return sight.unreadable ? "metrics store unreadable: " + *sight.unreadable : std::string("metrics store unavailable");
}

// A work that found the store damaged refuses it in the holder for every
// road and fails with its reason.
std::expected<void, std::string> refuse_on(update::StoreHolder& holder, const update::SharedStoreHandle& seen,
                                           std::optional<std::string> damage) {
  if (!damage) return {};
  holder.refuse(seen, *damage);
  return std::unexpected("metrics store unreadable: " + *damage);
}

// Store work runs on the blocking pool under the store's lock, never on
// the IPC runtime's threads, over the store as the holder finds it.
qel_exec_reports::StoreRunner store_runner(std::shared_ptr<update::StoreHolder> holder, boost::asio::any_io_executor blocking) {
  if (!holder) return {};
  return [holder, blocking](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    // Named before the co_await: g++ 12 destroys a capturing temporary of a
    // co_await expression twice.
    auto body = [holder, work = std::move(work)]() -> std::expected<void, std::string> {
      const auto sight = holder->look();
      if (!sight.store) return std::unexpected(refused_text(sight));
      std::optional<std::string> damage;
      {
        std::lock_guard lock(sight.store->mutex);
        damage = work(sight.store->store);
      }
      return refuse_on(*holder, sight.store, std::move(damage));
    };
    auto ran = co_await collector::run_blocking(blocking, std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    co_return std::move(*ran);
  };
}

// Report builds read on connections of their own (the store is in WAL mode),
// not under the commands' lock, so chart and list commands answer while a
// build runs. An idle connection waits for the next build; builds at once
// each take their own. A store the holder opened afresh lets the idle ones go.
class ReadConnections {
 public:
  explicit ReadConnections(std::shared_ptr<update::StoreHolder> holder, std::shared_ptr<const qel_platform::Clock> clock)
      : holder_(std::move(holder)), clock_(std::move(clock)) {}

  // A connection with the holder's store it was opened on.
  struct Taken {
    qel_metrics_store::MetricsStore store;
    update::SharedStoreHandle seen;
  };

  std::expected<Taken, std::string> take() {
    const auto sight = holder_->look();
    if (!sight.store) return std::unexpected(refused_text(sight));
    {
      std::lock_guard lock(mutex_);
      if (seen_ != sight.store) {
        idle_.clear();
        seen_ = sight.store;
      }
      if (!idle_.empty()) {
        auto store = std::move(idle_.back());
        idle_.pop_back();
        return Taken{std::move(store), sight.store};
      }
    }
    auto opened = qel_metrics_store::MetricsStore::open(sight.store->store.path(), sight.store->store.config(), clock_);
    if (!opened) return std::unexpected(qel_metrics_store::to_string(opened.error()));
    return Taken{std::move(*opened), sight.store};
  }

  // A connection that met damage is dropped with the store it read.
  std::expected<void, std::string> refuse(const update::SharedStoreHandle& seen, std::optional<std::string> damage) {
    return refuse_on(*holder_, seen, std::move(damage));
  }

  void give_back(qel_metrics_store::MetricsStore store) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(store));
  }

 private:
  std::shared_ptr<update::StoreHolder> holder_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  std::mutex mutex_;
  update::SharedStoreHandle seen_;
  std::vector<qel_metrics_store::MetricsStore> idle_;
};

qel_exec_reports::StoreRunner read_runner(std::shared_ptr<update::StoreHolder> holder, std::shared_ptr<const qel_platform::Clock> clock,
                                          boost::asio::any_io_executor blocking) {
  if (!holder) return {};
  auto connections = std::make_shared<ReadConnections>(std::move(holder), std::move(clock));
  return [connections, blocking](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto body = [connections, work = std::move(work)]() -> std::expected<void, std::string> {
      auto taken = connections->take();
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (auto damage = work(taken->store)) return connections->refuse(taken->seen, std::move(damage));
      connections->give_back(std::move(taken->store));
      return {};
    };
    auto ran = co_await collector::run_blocking(blocking, std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    co_return std::move(*ran);
  };
}

qel_exec_reports::UnreadableCheck unreadable_check(std::shared_ptr<update::StoreHolder> holder) {
  if (!holder) return {};
  return [holder]() { return holder->look().unreadable; };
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
          .unreadable = unreadable_check(sources.metrics)};
}

qel_exec_reports::CommandDeps deps(const CommandContext& context, const Stamp& stamp) {
  return deps(ReportSources{.db = context.db,
                            .metrics = context.metrics_holder,
                            .blocking = context.blocking,
                            .launcher = context.launcher,
                            .clock = stamp.clock,
                            .random = stamp.random});
}

}  // namespace qel_executor::commands::reports
