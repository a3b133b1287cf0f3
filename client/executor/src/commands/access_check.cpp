#include "commands/profile_text.hpp"
#include "commands/access_check.hpp"

#include <fmt/format.h>

#include <variant>

#include "commands/access_probe.hpp"
#include "commands/access_status.hpp"
#include "commands/access_verdict.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::access_check {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using access_records::CheckRequest;
using access_status::AccessRole;

constexpr std::size_t kMaxValue = 4096;
constexpr std::chrono::seconds kShortLimit{20};
constexpr std::chrono::seconds kLongLimit{130};
// Each request of a probe may take longer than the whole check, so that a
// server that hangs ends at the outer limit, with its text.
constexpr std::chrono::seconds kShortCall = kShortLimit + std::chrono::seconds(10);
constexpr std::chrono::seconds kLongCall = kLongLimit + std::chrono::seconds(10);
constexpr std::string_view kNothingToCheck = "проверять нечего: пустые поля";

struct Fields {
  std::string_view target;
  const std::string* infobase_id = nullptr;
  const std::optional<std::string>* login = nullptr;
  const std::optional<std::string>* password = nullptr;
  bool connection = false;
};

Fields fields_of(const CheckRequest& request) {
  struct Visit {
    Fields operator()(const access_records::Cluster& c) const { return {"cluster", nullptr, &c.login, &c.password, false}; }
    Fields operator()(const access_records::InfobaseAdmin& a) const { return {"infobase_admin", &a.infobase_id, &a.login, &a.password, false}; }
    Fields operator()(const access_records::InfobaseDb& d) const {
      return {"infobase_db", &d.infobase_id, &d.login, &d.password, d.connection.has_value()};
    }
  };
  return std::visit(Visit{}, request);
}

std::optional<std::string> refusal_of(const Fields& f) {
  for (const auto* value : {f.login, f.password}) {
    if (*value && (*value)->size() > kMaxValue) return fmt::format("значение длиннее {} символов", kMaxValue);
  }
  if (f.infobase_id == nullptr) {
    if (!*f.login && !*f.password) return std::string(kNothingToCheck);
    return std::nullopt;
  }
  if (qel_base::unicode::trim(*f.infobase_id).empty()) return std::string(kNothingToCheck);
  // A login and a password come together or not at all.
  if (f.login->has_value() != f.password->has_value()) return std::string(kNothingToCheck);
  if (*f.login && (qel_base::unicode::trim(**f.login).empty() || (*f.password)->empty())) return std::string(kNothingToCheck);
  return std::nullopt;
}

bool typed(const Fields& f) { return f.login->has_value() || f.password->has_value() || f.connection; }

struct Profile {
  std::string tenant_id;
  Value extra;
};

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  probes::Probe short_probe;
  probes::Probe long_probe;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  password_turn::Busy busy;
  Stamp stamp;

  asio::awaitable<std::expected<Profile, CheckOutcome>> read_profile() const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) {
      log::warn(kIpcTarget, "access.check: профиль не прочитался", {{"error", db::to_string(row.error())}});
      co_return std::unexpected(CheckOutcome{Verdict::Unverified, "профиль среды не прочитался", AccessState::Unverified, std::nullopt});
    }
    if (!*row) {
      co_return std::unexpected(
          CheckOutcome{Verdict::Unverified, "профиль среды не записан — настройки подключения взять неоткуда", AccessState::Unverified, std::nullopt});
    }
    co_return Profile{(*row)->tenant_id, (*row)->extra};
  }

  asio::awaitable<CheckOutcome> run_check(probes::ProbeRequest plan, const RequestShape& shape) const {
    const bool long_one = plan.mcp_id == "1d-er";
    const auto limit = long_one ? kLongLimit : kShortLimit;
    const std::string tool = plan.name;
    const auto ended = co_await probes::within(*timer, limit, long_one ? long_probe : short_probe, std::move(plan));
    if (!ended) co_return timed_out(limit);
    if (!*ended) co_return from_failure(ended->error(), shape);
    co_return from_answer(tool, **ended, shape);
  }

  // An anonymous listing that works means the cluster has no administrator.
  asio::awaitable<CheckOutcome> anonymous_retry(const Value& extra, CheckOutcome first) const {
    auto plan = cluster_probe(extra, *secrets, std::string(), std::string());
    if (!plan) co_return first;
    const RequestShape anonymous_shape;
    const auto anonymous = co_await run_check(*std::move(plan), anonymous_shape);
    if (anonymous.verdict != Verdict::Ok) co_return first;
    co_return CheckOutcome{Verdict::Rejected,
                           "у кластера 1С нет администратора — оставьте логин и пароль администратора кластера пустыми: программа "
                           "обратится к кластеру без учётной записи",
                           AccessState::LoginFailed, std::nullopt};
  }

  asio::awaitable<CheckOutcome> check_cluster(probes::ProbeRequest plan, const Value& extra, const RequestShape& shape) const {
    if (trimmed_text(plan.config, "cluster_admin_user").empty()) co_return co_await run_check(std::move(plan), shape);
    const Value* password_value = plan.secrets ? member(*plan.secrets, "cluster_password") : nullptr;
    const bool password = password_value != nullptr && password_value->is_string() && !password_value->get_ref<const std::string&>().empty();
    CheckOutcome first = unverified("пароль администратора кластера не задан — проверить логин без него нельзя");
    if (password) {
      first = co_await run_check(std::move(plan), shape);
      if (first.verdict != Verdict::Rejected) co_return first;
    }
    co_return co_await anonymous_retry(extra, std::move(first));
  }

  asio::awaitable<void> store(const CheckRequest& request, const Fields& f, const Value& extra, const CheckOutcome& outcome) const {
    const Value* entry = f.infobase_id == nullptr ? nullptr : find_infobase(extra, *f.infobase_id);
    if (entry == nullptr) co_return;
    const bool admin = std::holds_alternative<access_records::InfobaseAdmin>(request);
    access_status::AccessOutcome row{trimmed_text(*entry, "id"),
                                     admin ? AccessRole::InfobaseAdmin : AccessRole::Db,
                                     outcome.state,
                                     access_status::AccessCheckSource::Check,
                                     outcome.state_detail,
                                     admin ? access_status::read_admin_user(extra, *entry) : access_status::read_db_user(extra, *entry)};
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    access_status::record_result(lock.connection(), *stamp.clock, row);
  }

  asio::awaitable<CheckOutcome> check(const CheckRequest& request, const Fields& f) const {
    std::optional<password_turn::Turn> turn;
    if (f.password->has_value()) {
      turn.emplace(*busy);
      if (!turn->taken()) co_return unverified(std::string(password_turn::kBusyText));
    }
    const auto profile = co_await read_profile();
    if (!profile) co_return profile.error();
    auto plan = build_probe(request, profile->extra, *secrets);
    const RequestShape shape{.admin = f.target == "infobase_admin",
                             .typed = f.login->has_value() || f.password->has_value(),
                             .dbms = f.target == "infobase_db"};
    CheckOutcome outcome;
    if (!plan) {
      outcome = unverified(plan.error());
    } else if (f.infobase_id == nullptr) {
      co_return co_await check_cluster(*std::move(plan), profile->extra, shape);
    } else {
      outcome = co_await run_check(*std::move(plan), shape);
    }
    // A typed value tells about settings the profile does not hold yet.
    if (!typed(f)) co_await store(request, f, profile->extra, outcome);
    co_return outcome;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = access_records::decode_check_request(request.payload);
    if (!decoded) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, std::string(access_records::kAccessCheckRefusal)));
    // The record reads a null port as none given; a port sent as null is
    // one the planner refuses.
    if (auto* db_request = std::get_if<access_records::InfobaseDb>(&*decoded); db_request && db_request->connection) {
      const Value* connection = member(request.payload, "connection");
      const Value* port = connection != nullptr ? member(*connection, "db_port") : nullptr;
      if (port != nullptr && port->is_null()) db_request->connection->db_port = Value::object();
    }
    const Fields f = fields_of(*decoded);
    if (auto refusal = refusal_of(f)) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, *refusal));
    const auto started = stamp.clock->steady_now();
    const CheckOutcome outcome = co_await check(*decoded, f);
    log::info(kIpcTarget, "access.check",
              {{"trace_id", request.trace_id.to_string()},
               {"check", f.target},
               {"verdict", outcomes::log_text(outcome.verdict)},
               {"duration_ms", whole_ms(stamp.clock->steady_now() - started)}});
    co_return stamp.result(request, Value{{"verdict", verdict_text(outcome.verdict)}, {"detail", outcome.detail ? Value(*outcome.detail) : Value()}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> new_access_check_handler(const CommandContext& context, const Stamp& stamp,
                                                                          password_turn::Busy busy) {
  return make_handler(Body{context.db, context.secrets, probes::make(context, kShortCall), probes::make(context, kLongCall),
                           context.launcher.timer, std::move(busy), stamp});
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp, password_turn::Busy busy) {
  return {{"qel/access.check", new_access_check_handler(context, stamp, std::move(busy))}};
}

}  // namespace qel_executor::commands::access_check
