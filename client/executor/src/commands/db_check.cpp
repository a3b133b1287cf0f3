#include "commands/profile_text.hpp"
#include "commands/db_check.hpp"

#include <fmt/format.h>

#include "commands/access_verdict.hpp"
#include "commands/probes.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_executor/commands/access_records.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::db_check {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using access_check::CheckOutcome;
using access_check::Verdict;

constexpr std::size_t kMaxPassword = 4096;
constexpr std::string_view kPayloadRefusal = "payload: нужен объект с одним полем password типа string";
constexpr std::chrono::seconds kWaitLimit{20};
// Each request of the probe may take longer than the whole check, so that
// a server that hangs ends at the outer limit, with its text.
constexpr std::chrono::seconds kCallLimit = kWaitLimit + std::chrono::seconds(10);

struct Server {
  std::string_view mcp_id;
  std::string_view tool;
  std::string_view name;  // in the time-out text
};
constexpr Server kPostgres{"1c-db-pg", "test.connect_db", "PostgreSQL"};
constexpr Server kMssql{"1c-db-mssql", "test.connect_mssql", "Microsoft SQL Server"};

struct Plan {
  Server server;
  Value config;
};

// The server and its settings, or why the check cannot be made.
std::expected<Plan, std::string> plan_of(const std::optional<Value>& extra) {
  if (!extra || !extra->is_object()) return std::unexpected("профиль среды не прочитан — настройки подключения взять неоткуда");
  const auto kind = db::dbms_kind_from_text(trimmed_text(*extra, "dbms_kind"));
  if (!kind) return std::unexpected("в профиле среды не указан вид СУБД");
  if (*kind == db::DbmsKind::Mssql && trimmed_text(*extra, "db_auth_mode") == "windows") {
    return std::unexpected("вход в СУБД настроен по учётной записи Windows — пароль при нём не используется");
  }
  const Server server = *kind == db::DbmsKind::Mssql ? kMssql : kPostgres;
  if (!qel_exec_core::local_catalog::find_catalog_entry(server.mcp_id)) return std::unexpected("переходника к этой СУБД нет");
  return Plan{server, qel_exec_launcher::local_mcp_launcher::launch_spec::db_check_spec(*kind, *extra)};
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  probes::Probe probe;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  password_turn::Busy busy;
  Stamp stamp;

  asio::awaitable<std::optional<Value>> read_extra() const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    co_return db::read_profile_or_none(lock.connection());
  }

  asio::awaitable<CheckOutcome> check(const std::string& password) const {
    const password_turn::Turn turn(*busy);
    if (!turn.taken()) co_return access_check::unverified(std::string(password_turn::kBusyText));
    const auto extra = co_await read_extra();
    const auto plan = plan_of(extra);
    if (!plan) co_return access_check::unverified(plan.error());
    probes::ProbeRequest request{qel_exec_launcher::autodetect::mcp::ProbeKind::Tool, std::string(plan->server.tool),
                                 std::string(plan->server.mcp_id), plan->config, Value::object(), Value{{"password", password}}};
    const auto ended = co_await probes::within(*timer, kWaitLimit, probe, std::move(request));
    if (!ended) co_return access_check::unverified(fmt::format("{} не ответил за {} секунд", plan->server.name, kWaitLimit.count()));
    const access_check::RequestShape shape{.admin = false, .typed = true, .dbms = true};
    if (!*ended) co_return access_check::from_failure(ended->error(), shape);
    co_return access_check::from_answer(plan->server.tool, **ended, shape);
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto decoded = access_records::decode_password_check(request.payload);
    // The decoder's message quotes the refused value, which may be the password.
    if (!decoded) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, std::string(kPayloadRefusal)));
    const std::string& password = decoded->password;
    if (password.empty()) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "password не должен быть пустым"));
    if (password.size() > kMaxPassword) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, fmt::format("password превышает {} символов", kMaxPassword)));
    }
    const auto started = stamp.clock->steady_now();
    const CheckOutcome outcome = co_await check(password);
    const std::string trace_id = request.trace_id.to_string();
    const std::uint64_t duration_ms = whole_ms(stamp.clock->steady_now() - started);
    const std::string verdict = outcomes::log_text(outcome.verdict);
    if (outcome.detail) {
      log::info(kIpcTarget, "db.check_password", {{"trace_id", trace_id}, {"verdict", verdict}, {"detail", *outcome.detail}, {"duration_ms", duration_ms}});
    } else {
      log::info(kIpcTarget, "db.check_password", {{"trace_id", trace_id}, {"verdict", verdict}, {"duration_ms", duration_ms}});
    }
    co_return stamp.result(request, Value{{"verdict", access_check::verdict_text(outcome.verdict)},
                                          {"detail", outcome.verdict == Verdict::Ok || !outcome.detail ? Value() : Value(*outcome.detail)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp, password_turn::Busy busy) {
  Body body{context.db, probes::make(context, kCallLimit), context.launcher.timer, std::move(busy), stamp};
  return {{"qel/db.check_password", make_handler(std::move(body))}};
}

}  // namespace qel_executor::commands::db_check
