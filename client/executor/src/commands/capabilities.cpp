#include "commands/capabilities.hpp"

#include "commands/collector_blocking.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/capabilities_detect.hpp"
#include "qel_exec_core/db/advisory.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::capabilities {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace detection = qel_exec_core::capabilities;
constexpr std::string_view kType = "qel/capabilities.detect";
constexpr std::string_view kNewestDecision =
    "SELECT id, capability, decision, context, created_at\n"
    "             FROM advisory_log\n"
    "             WHERE capability = ?1\n"
    "             ORDER BY created_at DESC, id DESC\n"
    "             LIMIT 1";

enum class State { Detected, NotDetected, Declined };

std::string_view state_text(State state) {
  switch (state) {
    case State::Detected: return "detected";
    case State::Declined: return "recommended_but_declined";
    case State::NotDetected: break;
  }
  return "not_detected";
}

std::optional<std::string> non_empty_text(const Value& extra, std::string_view key) {
  auto text = qel_exec_core::json_text_field(extra, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

detection::DetectionContext context_of(const std::optional<db::profile::ProfileRow>& row, bool collector_installed) {
  detection::DetectionContext out;
  out.collector_installed = collector_installed;
  if (!row) return out;
  if (auto address = non_empty_text(row->extra, "cluster_address")) out.server_host = detection::host_of_cluster_address(*address);
  out.dump_root = non_empty_text(row->extra, "dump_root");
  return out;
}

struct CollectorTask {
  bool installed = false;
  std::optional<std::string> detail;  // why the state is unknown, for the window
};

asio::awaitable<CollectorTask> collector_installed(const CapabilitiesDeps& deps, const std::string& trace_id) {
  // Named before the co_await: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  auto ask = [query = deps.collector_task] { return query(); };
  auto asking = collector::run_blocking_within(*deps.timer, collector::kTaskQueryLimit, deps.blocking, std::move(ask));
  const auto answered = co_await std::move(asking);
  if (!answered) {
    log::warn(kIpcTarget, "capabilities.detect: service manager did not answer",
              {{"trace_id", trace_id}, {"limit_s", collector::kTaskQueryLimit.count()}});
    co_return CollectorTask{false, std::string(collector::kTaskQueryTimedOut)};
  }
  const auto& done = *answered;
  if (!done) {
    log::warn(kIpcTarget, "capabilities.detect: collector status task panicked", {{"trace_id", trace_id}, {"error", done.error()}});
    co_return CollectorTask{};
  }
  const auto& status = *done;
  if (status) co_return CollectorTask{*status, std::nullopt};
  if (!status.error().unsupported_platform) {
    log::warn(kIpcTarget, "capabilities.detect: collector task status failed", {{"trace_id", trace_id}, {"error", status.error().text}});
  }
  co_return CollectorTask{};
}

std::string search_path(const detection::EnvLookup& env) {
  auto path = env("PATH");
  if (!path || !qel_base::unicode::is_valid_utf8(*path)) return {};
  return *path;
}

// A capability not found whose newest decision is "declined" is marked so;
// the first failing read stops the marking.
void apply_decisions(sqlite3* connection, std::array<State, detection::kCapabilityNames.size()>& states, const std::string& trace_id) {
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i] == State::Detected) continue;
    auto row = db::advisory::read_row(connection, kNewestDecision, {detection::kCapabilityNames[i]});
    if (!row) {
      log::warn(kIpcTarget, "capabilities.detect: read advisory_log failed, decisions ignored",
                {{"trace_id", trace_id}, {"error", db::to_string(row.error())}});
      return;
    }
    if (*row && (*row)->decision == db::advisory::AdvisoryDecision::Declined) states[i] = State::Declined;
  }
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct DetectBody {
  CapabilitiesDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const std::string trace_id = request.trace_id.to_string();
    std::optional<db::DbResult<std::optional<db::profile::ProfileRow>>> profile;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      profile = db::profile::load_profile(lock.connection());
    }
    if (!*profile) {
      const std::string text = db::to_string(profile->error());
      log::warn(kIpcTarget, "capabilities.detect: read profile failed", {{"trace_id", trace_id}, {"error", text}});
      co_return IpcOutcome::failure(IpcError::handler_failed(std::string(kType), "read profile: " + text));
    }
    const CollectorTask task = co_await collector_installed(deps, trace_id);
    auto detecting = detection::detect(context_of(**profile, task.installed), search_path(deps.env), deps.env, *deps.timer);
    const auto found = co_await std::move(detecting);

    std::array<State, detection::kCapabilityNames.size()> states{};
    for (std::size_t i = 0; i < states.size(); ++i) states[i] = found[i] ? State::Detected : State::NotDetected;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      apply_decisions(lock.connection(), states, trace_id);
    }
    Value answer = Value::object();
    for (std::size_t i = 0; i < states.size(); ++i) answer[std::string(detection::kCapabilityNames[i])] = state_text(states[i]);
    Value reply{{"capabilities", std::move(answer)}};
    if (task.detail) reply["collector_detail"] = *task.detail;
    co_return deps.stamp.result(request, std::move(reply));
  }
};

#pragma GCC diagnostic pop

}  // namespace

CollectorTaskQuery installed_task(std::shared_ptr<const ::qel_executor::collector::install::Installer> installer) {
  return [installer = std::move(installer)]() -> std::expected<bool, CollectorTaskError> {
    namespace install = ::qel_executor::collector::install;
    auto status = installer->query_task();
    if (status) return status->installed;
    return std::unexpected(CollectorTaskError{install::display_error(status.error()),
                                              status.error().kind == install::CollectorTaskError::Kind::Unsupported});
  };
}

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(CapabilitiesDeps deps) {
  return make_handler(DetectBody{std::move(deps)});
}

}  // namespace qel_executor::commands::capabilities
