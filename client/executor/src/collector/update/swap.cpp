// The update: the collector program is asked away, the fresh binary is
// copied over the staged one once the program lets go of it, the task is
// started again and the swap is recorded as a moment.
#include <array>

#include <fmt/format.h>

#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/scheduler.hpp"

namespace qel_executor::collector::update {
namespace {

constexpr std::string_view kSwapTarget = "qel::collector::update";
namespace log = qel_observability;

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

CollectorUpdateError store_error(qel_metrics_store::MetricsStoreError error) {
  return {.kind = CollectorUpdateError::Kind::Store, .store = std::move(error)};
}

}  // namespace

Copier plain_copy() {
  return [](const std::filesystem::path& from, const std::filesystem::path& to) -> std::expected<void, std::error_code> {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(error);
    return {};
  };
}

std::string fmt_update_error(const CollectorUpdateError& error) {
  switch (error.kind) {
    case CollectorUpdateError::Kind::FreshBinaryNotFound:
      return "свежий двоичный файл сборщика не найден: " + error.text;
    case CollectorUpdateError::Kind::ServiceDidNotStop:
      return fmt::format("служба не остановилась за {} с — двоичный файл занят: {}", error.seconds, error.text);
    case CollectorUpdateError::Kind::Io:
      return "ввод-вывод: " + error.io.message();
    case CollectorUpdateError::Kind::Store:
      return "хранилище рядов: " + (error.store ? to_string(*error.store) : std::string());
    case CollectorUpdateError::Kind::SourceRefused:
      return "свежая копия сборщика не принята: " + error.text;
    case CollectorUpdateError::Kind::HeldByForeign:
      return "служба уже остановлена другим запросом (например, на время работы с индексом техжурнала) — "
             "обновление не начато; повторите позже";
  }
  return {};
}

std::expected<std::uint64_t, CollectorUpdateError> swap_binary(const UpdatePlan& plan, const Services& services,
                                                      std::chrono::steady_clock::time_point started) {
  if (plan.staged.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(plan.staged.parent_path(), error);
    if (error) return std::unexpected(CollectorUpdateError{.kind = CollectorUpdateError::Kind::Io, .io = error});
  }
  const auto& clock = *services.pacing.clock;
  while (true) {
    auto copied = services.copy(plan.source, plan.staged);
    if (copied) return whole_ms(clock.steady_now() - started);
    const std::string failure = copied.error().message();
    if (clock.steady_now() - started >= plan.release_limit) {
      log::warn(kSwapTarget, "service did not release its binary in time",
                {{"error", failure}, {"target_path", plan.staged.string()}});
      return std::unexpected(CollectorUpdateError{
          .kind = CollectorUpdateError::Kind::ServiceDidNotStop,
          .text = failure,
          .seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(plan.release_limit).count())});
    }
    services.pacing.sleep(plan.retry_pause);
  }
}

qel_metrics_store::StoreResult<void> record_update_moment(qel_metrics_store::MetricsStore& store,
                                                          const std::optional<std::string>& from, std::string_view to,
                                                          std::int64_t ts, bool restarted) {
  const std::array moments{qel_metrics_store::Moment{
      .kind = "service_update",
      .level = "info",
      .source = "collector",
      .ts = ts,
      .title = fmt::format("Служба непрерывной записи обновлена: {} → {}", from.value_or("неизвестна"), to),
      .details = fmt::format("Двоичный файл службы заменён программой; {}.",
                             restarted ? "задание запущено" : "задание вернётся по расписанию в течение пяти минут"),
      .infobase = std::nullopt,
  }};
  return qel_metrics_store::moments::write_moments(store, moments);
}

std::expected<UpdateOutcome, CollectorUpdateError> update(const UpdatePlan& plan, const Services& services) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(plan.source, error)) {
    return std::unexpected(CollectorUpdateError{.kind = CollectorUpdateError::Kind::FreshBinaryNotFound, .text = plan.source.string()});
  }
  if (auto trusted = qel_platform::scheduler::check_program_file(plan.source); !trusted) {
    return std::unexpected(CollectorUpdateError{.kind = CollectorUpdateError::Kind::SourceRefused, .text = trusted.error()});
  }
  std::optional<std::string> from;
  {
    std::lock_guard lock(plan.store->mutex);
    auto& store = plan.store->store;
    if (stop_request_active(store, plan.now)) return std::unexpected(CollectorUpdateError{.kind = CollectorUpdateError::Kind::HeldByForeign});
    from = qel_metrics_store::single_writer::owning_service_version(store);
    if (auto asked = ask_service_to_stop(store, plan.now, kUpdateHoldSecs, StopHolder::Update); !asked) return std::unexpected(store_error(asked.error()));
  }
  auto waited = swap_binary(plan, services, services.pacing.clock->steady_now());
  std::lock_guard lock(plan.store->mutex);
  auto& store = plan.store->store;
  if (!waited) {
    if (auto deleted = withdraw_stop_request(store); !deleted) {
      log::warn(kSwapTarget, "stop request not cleared after a failed update", {{"error", to_string(deleted.error())}});
    }
    return std::unexpected(waited.error());
  }
  if (auto deleted = withdraw_stop_request(store); !deleted) return std::unexpected(store_error(deleted.error()));
  bool restarted = true;
  if (auto started = services.run_task(); !started) {
    log::info(kSwapTarget, "task not started right away; the repeating trigger will pick it up", {{"detail", started.error()}});
    restarted = false;
  }
  if (auto recorded = record_update_moment(store, from, services.own_version, plan.now, restarted); !recorded) {
    return std::unexpected(store_error(recorded.error()));
  }
  log::info(kSwapTarget, "collector service binary replaced",
            {{"from", from.value_or("неизвестно")}, {"to", services.own_version}, {"waited_ms", *waited}, {"restarted", restarted}});
  return UpdateOutcome{.from = from, .to = services.own_version, .executable = plan.staged.string(), .waited_ms = *waited,
                       .restarted = restarted};
}

}  // namespace qel_executor::collector::update
