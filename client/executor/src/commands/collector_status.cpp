// The collector status: the scheduled task, the staged copy, the running
// service as its meta keys show it, the update step that would apply and
// whether DB series can run.
#include <limits>

#include "commands/collector.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::collector {
namespace {

constexpr std::string_view kStatusType = "qel/collector.status";

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }
Value optional_int(const std::optional<std::int64_t>& number) { return number ? Value(*number) : Value(nullptr); }

Value task_json(const install::TaskStatus& task) {
  return Value{{"installed", task.installed},
               {"state", optional_text(task.state)},
               {"last_run_ts", optional_int(task.last_run_ts)},
               {"last_result", optional_int(task.last_result)},
               {"principal", optional_text(task.principal)},
               {"executable", optional_text(task.executable)}};
}

// Component by component with exact text.
bool same_path(const std::optional<std::string>& a, const std::optional<std::filesystem::path>& b) {
  if (!a || !b) return false;
  const std::filesystem::path left(*a);
  return std::equal(left.begin(), left.end(), b->begin(), b->end(),
                    [](const auto& x, const auto& y) { return x.native() == y.native(); });
}

bool heartbeat_fresh(const std::optional<std::int64_t>& heartbeat, std::int64_t now) {
  if (!heartbeat) return false;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, *heartbeat, &age)) return *heartbeat > now;
  return age < update::kHeartbeatFreshSecs + 1;
}

UpdateAction update_action(bool installed, const std::optional<std::string>& service_version, bool staged) {
  using qel_metrics_store::single_writer::is_newer_version;
  const std::string_view own = qel_metrics_store::kBuildVersion;
  if (!installed) return UpdateAction::NotInstalled;
  if (!service_version) return UpdateAction::UpToDate;
  if (is_newer_version(*service_version, own)) return UpdateAction::ServiceNewer;
  if (is_newer_version(own, *service_version)) return staged ? UpdateAction::Replace : UpdateAction::NeedsReinstall;
  return UpdateAction::UpToDate;
}

Value db_series_json(const Deps& deps, const ProfileView& view) {
  status::DbSeries series;
  if (view.db_open && deps.db_series) series = deps.db_series(view.profile, deps.secrets);
  return Value{{"on", series.on}, {"reason", optional_text(series.reason)}, {"hint", optional_text(series.hint)}};
}

}  // namespace

std::string_view to_string(UpdateAction action) {
  switch (action) {
    case UpdateAction::NotInstalled:
      return "not_installed";
    case UpdateAction::UpToDate:
      return "up_to_date";
    case UpdateAction::Replace:
      return "replace";
    case UpdateAction::ServiceNewer:
      return "service_newer";
    case UpdateAction::NeedsReinstall:
      break;
  }
  return "needs_reinstall";
}

std::optional<UpdateAction> deserialize_binary_state(std::string_view text) {
  for (const auto action : {UpdateAction::NotInstalled, UpdateAction::UpToDate, UpdateAction::Replace,
                            UpdateAction::ServiceNewer, UpdateAction::NeedsReinstall}) {
    if (to_string(action) == text) return action;
  }
  return std::nullopt;
}

IpcError task_failed(std::string_view type, const install::CollectorTaskError& error) {
  const auto text = install::display_error(error);
  qel_observability::warn(kIpcTarget, "collector task operation failed", {{"kind", type}, {"error", text}});
  return IpcError::handler_failed(std::string(type), text);
}

boost::asio::awaitable<ProfileView> read_profile(const Deps& deps) {
  if (!deps.db) co_return ProfileView{};
  auto guard = co_await deps.db->lock();
  co_return ProfileView{.db_open = true, .profile = qel_exec_core::db::read_profile_or_none(guard.connection())};
}

std::expected<Value, IpcError> collector_status(const Deps& deps, const ProfileView& profile) {
  install::TaskStatus task;
  if (auto queried = deps.installer->query_task(); queried) {
    task = *queried;
  } else if (queried.error().kind != install::CollectorTaskError::Kind::Unsupported) {
    return std::unexpected(task_failed(kStatusType, queried.error()));
  }
  std::optional<std::string> writer_role;
  std::optional<std::int64_t> heartbeat;
  std::optional<std::string> service_version;
  if (deps.metrics) {
    std::lock_guard lock(deps.metrics->mutex);
    writer_role = qel_metrics_store::single_writer::meta_get_text(deps.metrics->store, "writer_role");
    heartbeat = deps.metrics->store.meta_get_i64(update::kHeartbeatKey);
    service_version = qel_metrics_store::single_writer::owning_service_version(deps.metrics->store);
  }
  const auto now = qel_platform::unix_seconds(*deps.stamp.clock);
  const auto source = install::resolve_source(deps.installer->places());
  auto staged = install::staged_binary_path(deps.installer->places());
  const std::optional<std::filesystem::path> staged_path = staged ? std::optional(*staged) : std::nullopt;
  const bool task_staged = same_path(task.executable, staged_path);
  return Value{
      {"platform", qel_platform::scheduler::to_string(deps.installer->platform())},
      {"task", task_json(task)},
      {"executable", source.string()},
      {"executable_found", install::names_program_file(source)},
      {"staged_executable", staged_path ? Value(staged_path->string()) : Value(nullptr)},
      {"task_executable_staged", task_staged},
      {"heartbeat_ts", optional_int(heartbeat)},
      {"heartbeat_fresh", heartbeat_fresh(heartbeat, now)},
      {"writer_role", optional_text(writer_role)},
      {"service_version", optional_text(service_version)},
      {"client_version", std::string(qel_metrics_store::kBuildVersion)},
      {"update_action", to_string(update_action(task.installed, service_version, task_staged))},
      {"db_series", db_series_json(deps, profile)},
  };
}

}  // namespace qel_executor::commands::collector
