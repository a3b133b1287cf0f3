// The handlers of the six collector commands. Each runs its body as one
// piece of blocking work under the commands' common lock.
#include "commands/collector.hpp"

#include <limits>

#include "commands/collector_blocking.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::collector {
namespace {

namespace log = qel_observability;
using Payload = std::expected<Value, IpcError>;

constexpr std::string_view kStoreClosed = "хранилище рядов не открыто";
constexpr std::string_view kPauseRefused =
    "служба непрерывной записи уже остановлена другим запросом (например, на время работы с индексом техжурнала) — "
    "пауза не записана; повторите позже";

Value report_json(const install::InstallReport& report) {
  return Value{{"platform", qel_platform::scheduler::to_string(report.platform)},
               {"task_name", report.task_name},
               {"executable", report.executable},
               {"detail", report.detail}};
}

Value outcome_json(const update::UpdateOutcome& outcome) {
  return Value{{"from", outcome.from ? Value(*outcome.from) : Value(nullptr)},
               {"to", outcome.to},
               {"executable", outcome.executable},
               {"waited_ms", outcome.waited_ms},
               {"restarted", outcome.restarted}};
}

update::Services services(const Deps& deps) {
  return {.pacing = deps.pacing,
          .run_task = [installer = deps.installer] { return installer->run_task(); },
          .copy = update::plain_copy(),
          .own_version = std::string(qel_metrics_store::kBuildVersion)};
}

std::string trace_of(const Envelope& request) { return request.trace_id.to_string(); }

template <class Body>
auto under_lock(const Deps& deps, Body body) {
  return [serial = deps.serial, body = std::move(body)]() mutable {
    std::lock_guard lock(*serial);
    return body();
  };
}

IpcOutcome answered(const Deps& deps, const Envelope& request, Blocking<Payload> done) {
  if (!done) return IpcOutcome::failure(IpcError::handler_failed(request.type, done.error()));
  if (!*done) return IpcOutcome::failure(std::move(done->error()));
  return deps.stamp.result(request, std::move(**done));
}

// Runs `body` (returning Payload) under the lock on a worker and answers
// with the request type followed by ".result".
template <class Body>
boost::asio::awaitable<IpcOutcome> answer(const Deps& deps, const Envelope& request, Body body) {
  // Named before the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  auto work = run_blocking(deps.blocking, under_lock(deps, std::move(body)));
  co_return answered(deps, request, co_await std::move(work));
}

struct StatusBody {
  Deps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto profile = co_await read_profile(deps);
    auto body = [this, profile, trace = trace_of(request)]() -> Payload {
      auto status = collector_status(deps, profile);
      if (!status) return status;
      const auto& installed = (*status)["task"]["installed"];
      if (installed.is_boolean()) {
        log::info(kIpcTarget, "collector.status", {{"trace_id", trace}, {"installed", installed.get<bool>()}});
      } else {
        log::info(kIpcTarget, "collector.status", {{"trace_id", trace}});
      }
      return status;
    };
    auto work = run_blocking_within(*deps.timer, kTaskQueryLimit, deps.blocking, under_lock(deps, std::move(body)));
    auto done = co_await std::move(work);
    if (!done) {
      log::warn(kIpcTarget, "collector.status: service manager did not answer",
                {{"trace_id", trace_of(request)}, {"limit_s", kTaskQueryLimit.count()}});
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, std::string(kTaskQueryTimedOut)));
    }
    co_return answered(deps, request, std::move(*done));
  }
};

struct PauseBody {
  Deps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto body = [this, trace = trace_of(request)]() -> Payload {
      constexpr std::string_view kType = "qel/collector.pause";
      const auto now = qel_platform::unix_seconds(*deps.stamp.clock);
      Value until = nullptr;
      if (deps.metrics) {
        std::lock_guard lock(deps.metrics->mutex);
        if (update::stop_request_active(deps.metrics->store, now)) {
          return std::unexpected(IpcError::handler_failed(std::string(kType), std::string(kPauseRefused)));
        }
        if (auto asked = update::ask_service_to_stop(deps.metrics->store, now, update::kPauseHoldSecs, update::StopHolder::Pause); !asked) {
          return std::unexpected(IpcError::handler_failed(std::string(kType), to_string(asked.error())));
        }
        std::int64_t end = 0;
        until = __builtin_add_overflow(now, update::kPauseHoldSecs, &end) ? std::numeric_limits<std::int64_t>::max() : end;
      }
      if (until.is_null()) {
        log::info(kIpcTarget, "collector.pause", {{"trace_id", trace}});
      } else {
        log::info(kIpcTarget, "collector.pause", {{"trace_id", trace}, {"until", until.get<std::int64_t>()}});
      }
      return Value{{"requested", !until.is_null()}, {"until", until}};
    };
    auto answered = answer(deps, request, std::move(body));
    co_return co_await std::move(answered);
  }
};

struct RestartBody {
  Deps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto body = [this, trace = trace_of(request)]() -> Payload {
      const std::string type = "qel/collector.restart";
      std::string outcome = "not_installed";
      std::uint64_t waited_ms = 0;
      auto task = deps.installer->query_task();
      if (!task && task.error().kind != install::CollectorTaskError::Kind::Unsupported) {
        const auto text = install::display_error(task.error());
        log::warn(kIpcTarget, "collector task status unavailable", {{"error", text}});
        return std::unexpected(IpcError::handler_failed(type, text));
      }
      if (task && task->installed) {
        if (!deps.metrics) return std::unexpected(IpcError::handler_failed(type, std::string(kStoreClosed)));
        const auto now = qel_platform::unix_seconds(*deps.stamp.clock);
        auto report = update::restart_service(*deps.metrics, services(deps), now);
        if (!report) {
          const auto text = to_string(report.error());
          log::warn(kIpcTarget, "collector restart failed", {{"error", text}});
          return std::unexpected(IpcError::handler_failed(type, text));
        }
        outcome = std::string(update::to_string(report->outcome));
        waited_ms = report->waited_ms;
      }
      log::info(kIpcTarget, "collector.restart", {{"trace_id", trace}, {"outcome", outcome}, {"waited_ms", waited_ms}});
      return Value{{"outcome", outcome}, {"waited_ms", waited_ms}};
    };
    auto answered = answer(deps, request, std::move(body));
    co_return co_await std::move(answered);
  }
};

std::optional<std::string> service_version(const Deps& deps) {
  if (!deps.metrics) return std::nullopt;
  std::lock_guard lock(deps.metrics->mutex);
  return qel_metrics_store::single_writer::owning_service_version(deps.metrics->store);
}

struct InstallBody {
  Deps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto profile = co_await read_profile(deps);
    auto body = [this, profile, trace = trace_of(request)]() -> Payload {
      const std::string type = "qel/collector.install";
      if (auto newer = install::check_not_older(service_version(deps)); !newer) return std::unexpected(task_failed(type, newer.error()));
      auto report = deps.installer->install_task(install::resolve_source(deps.installer->places()));
      if (!report) return std::unexpected(task_failed(type, report.error()));
      log::info(kIpcTarget, "collector.install", {{"trace_id", trace}, {"executable", report->executable}});
      auto status = collector_status(deps, profile);
      if (!status) return status;
      return Value{{"report", report_json(*report)}, {"status", std::move(*status)}};
    };
    auto answered = answer(deps, request, std::move(body));
    co_return co_await std::move(answered);
  }
};

struct UninstallBody {
  Deps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto profile = co_await read_profile(deps);
    auto body = [this, profile, trace = trace_of(request)]() -> Payload {
      auto report = deps.installer->uninstall_task();
      if (!report) return std::unexpected(task_failed("qel/collector.uninstall", report.error()));
      log::info(kIpcTarget, "collector.uninstall", {{"trace_id", trace}});
      auto status = collector_status(deps, profile);
      if (!status) return status;
      return Value{{"report", report_json(*report)}, {"status", std::move(*status)}};
    };
    auto answered = answer(deps, request, std::move(body));
    co_return co_await std::move(answered);
  }
};

struct UpdateBody {
  Deps deps;

  Payload replace(const std::string& type) const {
    if (!deps.metrics) return std::unexpected(IpcError::handler_failed(type, std::string(kStoreClosed)));
    auto staged = install::staged_binary_path(deps.installer->places());
    if (!staged) return std::unexpected(task_failed(type, staged.error()));
    const update::UpdatePlan plan{.store = deps.metrics,
                                  .source = install::resolve_source(deps.installer->places()),
                                  .staged = *staged,
                                  .now = qel_platform::unix_seconds(*deps.stamp.clock)};
    auto outcome = update::update(plan, services(deps));
    if (!outcome) {
      const auto text = update::fmt_update_error(outcome.error());
      log::warn(kIpcTarget, "collector service update failed", {{"error", text}});
      return std::unexpected(IpcError::handler_failed(type, text));
    }
    return outcome_json(*outcome);
  }

  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto profile = co_await read_profile(deps);
    auto body = [this, profile, trace = trace_of(request)]() -> Payload {
      const std::string type = "qel/collector.update";
      auto before = collector_status(deps, profile);
      if (!before) return before;
      const auto* text = member(*before, "update_action");
      const auto action = text && text->is_string() ? deserialize_binary_state(text->get<std::string>()) : std::nullopt;
      const auto read = action.value_or(UpdateAction::NotInstalled);
      Value report = nullptr;
      if (read == UpdateAction::Replace) {
        auto replaced = replace(type);
        if (!replaced) return replaced;
        report = std::move(*replaced);
      }
      log::info(kIpcTarget, "collector.update",
                {{"trace_id", trace}, {"action", to_string(read)}, {"replaced", !report.is_null()}});
      auto after = collector_status(deps, profile);
      if (!after) return after;
      return Value{{"action", to_string(read)}, {"report", std::move(report)}, {"status", std::move(*after)}};
    };
    auto answered = answer(deps, request, std::move(body));
    co_return co_await std::move(answered);
  }
};

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>> entries(Deps deps) {
  return {
      {"qel/collector.status", make_handler(StatusBody{deps})},
      {"qel/collector.pause", make_handler(PauseBody{deps})},
      {"qel/collector.restart", make_handler(RestartBody{deps})},
      {"qel/collector.install", make_handler(InstallBody{deps})},
      {"qel/collector.uninstall", make_handler(UninstallBody{deps})},
      {"qel/collector.update", make_handler(UpdateBody{deps})},
  };
}

}  // namespace qel_executor::commands::collector
