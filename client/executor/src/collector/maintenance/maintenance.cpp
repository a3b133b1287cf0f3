#include "qel_executor/collector/maintenance/maintenance.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>

#include "qel_exec_core/failure_streak.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/priority.hpp"
#include "qel_platform/thread.hpp"

namespace qel_executor::collector::runner::maintenance {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace detail {
// Room for one request: while the worker runs one, at most one more waits.
struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<MaintenanceRequest> slot;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

namespace {

constexpr std::string_view kTarget = "qel::collector";
constexpr std::string_view kBusyJob = "collector maintenance";
constexpr std::uint64_t kMiB = 1'048'576;

std::optional<MaintenanceRequest> receive(detail::Queue& queue) {
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return queue.slot.has_value() || queue.sender_gone; });
  if (!queue.slot) return std::nullopt;
  std::optional<MaintenanceRequest> out = std::move(queue.slot);
  queue.slot.reset();
  return out;
}

struct Worker {
  std::shared_ptr<detail::Queue> queue;
  std::filesystem::path store_path;
  ms::StoreConfig options;
  std::uint64_t limit = 0;
  bool is_service = false;
  bool lower_priority = true;
  std::shared_ptr<MaintenanceShared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Pacer> pacer;
  qel_exec_core::failure_streak::FailureStreak streak{"collector.maintenance"};
  std::optional<ms::MetricsStore> store;
  // The reason, once a pass or a shrink found the file damaged.
  std::optional<std::string> damaged;

  std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) const {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(pacer->clock().steady_now() - since);
    return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  }

  bool gate_holds() const { return shared->heavy_work_postponed && shared->heavy_work_postponed(); }

  bool pass_should_stop() const { return stop->load() || shared->batch_waiting.load() || gate_holds(); }

  bool open_store() {
    if (store) return true;
    auto opened = ms::MetricsStore::open(store_path, options, pacer->shared_clock());
    if (!opened) {
      log::warn(kTarget, "store maintenance open failed; will retry", {{"error", ms::to_string(opened.error())}});
      return false;
    }
    store.emplace(std::move(*opened));
    char* message = nullptr;
    if (sqlite3_exec(store->connection(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, &message) != SQLITE_OK) {
      log::warn(kTarget, "maintenance temp store stays on disk",
                {{"error", std::string(message != nullptr ? message : "unknown")}});
    }
    sqlite3_free(message);
    return true;
  }

  // A failure that shows the file damaged stops every later pass over it,
  // said once: the store's readers refuse it with the same reason.
  bool met_damage(const ms::MetricsStoreError& error) {
    if (!error.shows_damage()) return false;
    damaged = ms::unreadable_reason(error).value_or(ms::to_string(error));
    log::warn(kTarget, "metrics store found damaged; store maintenance writes nothing more to it",
              {{"path", store_path.string()}, {"reason", *damaged}});
    store.reset();
    return true;
  }

  void shrink(Shrink& request, std::int64_t now) {
    const auto started = pacer->clock().steady_now();
    auto shrunk = ms::emergency::shrink(*store, now, limit, [this] { return stop->load(); });
    if (shrunk) {
      log::info(kTarget, "store shrunk for the disk guard",
                {{"limit_bytes", limit},
                 {"disk_freed_bytes", shrunk->disk_freed_bytes},
                 {"checkpoint_complete", shrunk->checkpoint_complete},
                 {"duration_ms", elapsed_ms(started)}});
      request.reply.set_value(*shrunk);
      return;
    }
    if (met_damage(shrunk.error())) {
      request.reply.set_value(std::unexpected(*damaged));
      return;
    }
    const std::string text = ms::to_string(shrunk.error());
    log::warn(kTarget, "store not shrunk for the disk guard", {{"error", text}, {"duration_ms", elapsed_ms(started)}});
    request.reply.set_value(std::unexpected(text));
  }

  void cancelled(std::uint64_t duration_ms) const {
    if (shared->batch_waiting.load() && !stop->load()) {
      log::info(kTarget,
                "store maintenance yields to the collector's batch; finished parts stay, the next pass continues",
                {{"duration_ms", duration_ms}});
    } else if (gate_holds() && !stop->load()) {
      log::info(kTarget,
                "store maintenance yields to the overloaded data disk; finished parts stay, the pass continues after "
                "it calms down",
                {{"duration_ms", duration_ms}});
    } else {
      log::info(kTarget, "store maintenance cancelled by the stop request; finished parts stay",
                {{"duration_ms", duration_ms}});
    }
  }

  void pass(const Pass& request, std::int64_t now) {
    if (ms::single_writer::service_owns_store(*store, is_service, now, request.heartbeat_max_age_s)) return;
    shared->pass_counter.fetch_add(1);
    const auto started = pacer->clock().steady_now();
    const ms::busy::BusyRetry policy;
    std::uint32_t attempt = 1;
    auto report = ms::maintenance::run_maintenance(*store, now, [this] { return pass_should_stop(); });
    while (!report && ms::busy::is_busy(report.error()) && attempt < policy.attempts) {
      ms::busy::log_retry(policy, kBusyJob, attempt, report.error());
      pacer->sleep(policy.pause);
      ++attempt;
      report = ms::maintenance::run_maintenance(*store, now, [this] { return pass_should_stop(); });
    }
    const auto waited = std::chrono::milliseconds(elapsed_ms(started));
    ms::busy::log_busy_end(kBusyJob, attempt, waited, report ? ms::busy::kWentThrough : ms::busy::kGivenUp);
    shared->pass_counter.fetch_add(1);
    if (!report && met_damage(report.error())) return;
    if (report) {
      streak.record_success();
      log::info(kTarget, "store maintained",
                {{"minute", report->rollup.minute_buckets},
                 {"five_minutes", report->rollup.five_minute_buckets},
                 {"hour", report->rollup.hour_buckets},
                 {"by_age", report->points_by_age},
                 {"by_size", report->points_by_size},
                 {"ops_by_age", report->ops_by_age},
                 {"ops_raw_by_size", report->ops_raw_by_size},
                 {"ops_hours_by_size", report->ops_hours_by_size},
                 {"duration_ms", elapsed_ms(started)}});
      return;
    }
    if (report.error().kind() == ms::MetricsStoreError::Kind::Cancelled) {
      cancelled(elapsed_ms(started));
      return;
    }
    const std::string text = ms::to_string(report.error());
    log::warn(kTarget, "store maintenance failed after retries; next attempt in five minutes",
              {{"error", text}, {"duration_ms", elapsed_ms(started)}});
    streak.record_failure(text);
  }

  void serve(MaintenanceRequest& request) {
    if (stop->load()) return;  // a dropped Shrink closes its reply
    if (damaged) {
      if (auto* s = std::get_if<Shrink>(&request)) s->reply.set_value(std::unexpected(*damaged));
      return;
    }
    if (!open_store()) return;
    const std::int64_t now = qel_platform::unix_seconds(pacer->clock());
    if (auto* s = std::get_if<Shrink>(&request)) {
      shrink(*s, now);
    } else {
      pass(std::get<Pass>(request), now);
    }
  }

  void run() {
    if (lower_priority) {
      if (auto lowered = qel_platform::lower_current_process_priority(); !lowered) {
        log::warn(kTarget, "maintenance thread priority not lowered", {{"error", lowered.error().message}});
      }
    }
    log::info(kTarget, "store maintenance worker started");
    while (auto request = receive(*queue)) serve(*request);
    log::info(kTarget, "store maintenance worker stopped");
    store.reset();
  }
};

void mark_receiver_gone(detail::Queue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.receiver_gone = true;
  queue.slot.reset();
}

}  // namespace

MaintenanceWorker::MaintenanceWorker(std::shared_ptr<detail::Queue> queue, std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<std::atomic<bool>> panicked, std::thread thread)
    : queue_(std::move(queue)), stop_(std::move(stop)), panicked_(std::move(panicked)), thread_(std::move(thread)) {}

MaintenanceWorker::MaintenanceWorker(MaintenanceWorker&&) noexcept = default;
MaintenanceWorker& MaintenanceWorker::operator=(MaintenanceWorker&&) noexcept = default;

MaintenanceWorker::~MaintenanceWorker() {
  // A worker that is not joined is stopped and joined here, so no thread is
  // left running with a store connection after its owner is gone.
  if (thread_.joinable()) join(std::move(*this));
}

Offer MaintenanceWorker::offer(MaintenanceRequest& request) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return Offer::Closed;
    if (queue_->slot) return Offer::Full;
    queue_->slot.emplace(std::move(request));
  }
  queue_->changed.notify_all();
  return Offer::Accepted;
}

ms::StoreConfig worker_store_config(std::optional<std::uint64_t> infobase_count, bool is_service) {
  ms::StoreConfig config;
  config.size_limit_bytes = infobase_count ? (350 + 150 * std::max<std::uint64_t>(*infobase_count, 1)) * kMiB
                                           : std::numeric_limits<std::uint64_t>::max();
  config.role = is_service ? ms::WriterRole::Service : ms::WriterRole::Client;
  return config;
}

std::uint64_t shrink_limit(std::optional<std::uint64_t> infobase_count) {
  return infobase_count ? worker_store_config(infobase_count, false).size_limit_bytes / 2 : 250 * kMiB;
}

MaintenanceHandle handle_from_config(std::optional<std::uint64_t> infobase_count, std::filesystem::path store_path,
                                     bool is_service, bool lower_priority, std::shared_ptr<MaintenanceShared> shared,
                                     std::shared_ptr<Pacer> pacer) {
  return MaintenanceHandle{infobase_count, std::move(store_path), is_service, lower_priority,
                           std::move(shared),  std::move(pacer),      std::nullopt};
}

std::expected<MaintenanceWorker, std::string> spawn(const MaintenanceHandle& handle) {
  auto queue = std::make_shared<detail::Queue>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto worker = std::make_shared<Worker>();
  worker->queue = queue;
  worker->store_path = handle.store_path;
  worker->options = worker_store_config(handle.infobase_count, handle.is_service);
  worker->limit = shrink_limit(handle.infobase_count);
  worker->is_service = handle.is_service;
  worker->lower_priority = handle.lower_priority;
  worker->shared = handle.shared;
  worker->stop = stop;
  worker->pacer = handle.pacer;
  try {
    std::thread thread([worker, queue, panicked] {
      qel_platform::thread::name_current_thread("qel-maintenance");
      try {
        worker->run();
      } catch (...) {
        panicked->store(true);
      }
      mark_receiver_gone(*queue);
    });
    return MaintenanceWorker(std::move(queue), std::move(stop), std::move(panicked), std::move(thread));
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void join(MaintenanceWorker worker) {
  worker.set_stop();
  {
    std::lock_guard lock(worker.queue_->mutex);
    worker.queue_->sender_gone = true;
  }
  worker.queue_->changed.notify_all();
  if (worker.thread_.joinable()) worker.thread_.join();
  if (worker.panicked_->load()) log::error(kTarget, "store maintenance worker panicked");
}

std::optional<MaintenanceRequest> request(MaintenanceHandle& handle, MaintenanceRequest request) {
  for (int restarts = 0;;) {
    if (!handle.worker) {
      auto started = spawn(handle);
      if (!started) {
        log::error(kTarget, "store maintenance worker restart failed; sampling continues", {{"error", started.error()}});
        return std::nullopt;
      }
      handle.worker.emplace(std::move(*started));
    }
    switch (handle.worker->offer(request)) {
      case Offer::Accepted:
        return std::nullopt;
      case Offer::Full:
        return request;
      case Offer::Closed:
        break;
    }
    MaintenanceWorker dead = std::move(*handle.worker);
    handle.worker.reset();
    join(std::move(dead));
    if (++restarts == 2) {
      log::error(kTarget, "store maintenance worker stopped again after restart; pass skipped");
      return std::nullopt;
    }
  }
}

}  // namespace qel_executor::collector::runner::maintenance
