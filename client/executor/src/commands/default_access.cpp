#include "commands/default_access.hpp"

#include <string>

#include "qel_exec_core/db/access_checks.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::default_access {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using account_change::Checked;
using account_change::Refusal;

struct RoleKeys {
  std::string_view name;
  std::string_view purpose;
  std::string_view user_key;
  std::string_view alias_key;
  db::access_checks::AccessRole access_role;
};

constexpr RoleKeys kAdmin{"infobase_admin", "infobase-password", "infobase_admin_user", "infobase_password_alias",
                          db::access_checks::AccessRole::InfobaseAdmin};
constexpr RoleKeys kDb{"db", "db-password", "db_user_alias", "db_password_alias", db::access_checks::AccessRole::Db};

const RoleKeys& keys_of(Role role) { return role == Role::InfobaseAdmin ? kAdmin : kDb; }

const Refusal kInvalidRequest{"invalid_request",
                              "запрос не того вида: нужны role (infobase_admin или db), user и password_alias — строкой или null"};
const Refusal kNoProfile{"no_profile", "профиль среды не настроен — записывать некуда"};
const Refusal kWriteFailed{"write_failed", "профиль не записался — учётка по умолчанию не изменена"};

Refusal log_failure(const std::string& trace_id, const std::string& error, Refusal refusal) {
  log::warn(kIpcTarget, "profile.set_default_access: сбой", {{"trace_id", trace_id}, {"error", error}, {"code", refusal.code}});
  return refusal;
}

bool text_or_null(const Value* value) { return value != nullptr && (value->is_string() || value->is_null()); }

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  keychain::Registry registry;
  Stamp stamp;

  asio::awaitable<Checked<std::string>> read_tenant(const std::string& trace_id) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(log_failure(trace_id, db::to_string(row.error()), kWriteFailed));
    if (!*row) co_return std::unexpected(kNoProfile);
    co_return (*row)->tenant_id;
  }

  // The alias must be the tenant's default record of the role for this very
  // user, and the store must hold it.
  Checked<void> check_own_alias(const std::string& trace_id, const std::string& tenant, const RoleKeys& keys,
                                const account_change::Account& account) const {
    const auto split = qel_keyring::split_key(account.password_alias);
    if (!split || split->first != qel_keyring::service_name(tenant, keys.purpose) || split->second != account.user) {
      return std::unexpected(Refusal{"invalid_account",
                                     "имя записи пароля должно быть своей записью учётки по умолчанию для этого "
                                     "пользователя, а не чужой записью и не самим паролем"});
    }
    const auto present = secrets->has(split->first, split->second);
    if (!present) {
      return std::unexpected(log_failure(trace_id, qel_keyring::error_display(present.error()),
                                         {"write_failed", "хранилище паролей не прочиталось — в профиль ничего не записано"}));
    }
    if (!*present) {
      return std::unexpected(Refusal{"invalid_account", "в хранилище нет записи пароля для этого пользователя — в профиль ничего не записано"});
    }
    return {};
  }

  // Yields the role's previous password alias.
  asio::awaitable<Checked<std::optional<std::string>>> write_default_access(const std::string& trace_id, const RoleKeys& keys,
                                                                           const account_change::AccountChange& change) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(log_failure(trace_id, db::to_string(row.error()), kWriteFailed));
    if (!*row) co_return std::unexpected(kNoProfile);
    db::profile::ProfileFields fields = (*row)->fields();
    if (!fields.extra.is_object()) fields.extra = Value::object();
    std::optional<std::string> previous;
    if (const auto it = fields.extra.find(keys.alias_key); it != fields.extra.end() && it->is_string()) previous = it->get<std::string>();
    if (change) {
      fields.extra[std::string(keys.user_key)] = change->user;
      fields.extra[std::string(keys.alias_key)] = change->password_alias;
    } else {
      fields.extra.erase(std::string(keys.user_key));
      fields.extra.erase(std::string(keys.alias_key));
    }
    if (auto written = db::profile::upsert_profile(lock.connection(), *stamp.clock, fields); !written) {
      co_return std::unexpected(log_failure(trace_id, db::to_string(written.error()), kWriteFailed));
    }
    log::info("qel_exec_core::profile_mcp", "profile default access written",
              {{"tenant_id", fields.tenant_id}, {"role", std::string(keys.name)}, {"assigned", change.has_value()}});
    co_return previous;
  }

  asio::awaitable<void> clear_shared_checks(const std::string& trace_id, const RoleKeys& keys) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    if (auto cleared = db::access_checks::clear_shared(lock.connection(), keys.access_role); !cleared) {
      log::warn(kIpcTarget, "profile.set_default_access: итоги проверок не сняты",
                {{"trace_id", trace_id}, {"error", db::to_string(cleared.error())}, {"role", std::string(keys.name)}});
    }
  }

  // The previous default record goes when the change left it unused.
  asio::awaitable<void> drop_previous_default(const std::string& trace_id, const RoleKeys& keys, const std::string& tenant,
                                              const std::optional<std::string>& previous,
                                              const std::optional<std::string>& new_user) const {
    const auto split = previous ? qel_keyring::split_key(*previous) : std::nullopt;
    if (!split || split->first != qel_keyring::service_name(tenant, keys.purpose)) co_return;
    if (new_user && secrets->same_account(split->first, split->second, *new_user)) co_return;
    const auto removal = co_await account_change::remove_if_unreferenced(db, *secrets, split->first, split->second);
    const log::Field role{"role", std::string(keys.name)};
    switch (removal) {
      case account_change::Removal::Removed:
      case account_change::Removal::AlreadyGone:
        log::info(kIpcTarget, "прежняя запись учётки по умолчанию снята", {{"trace_id", trace_id}, role});
        break;
      case account_change::Removal::Failed:
        log::warn(kIpcTarget, "profile.set_default_access: прежнюю запись не удалось удалить", {{"trace_id", trace_id}, role});
        break;
      case account_change::Removal::Kept:
        log::info(kIpcTarget, "прежняя запись умолчания сохранена: профиль её использует", {{"trace_id", trace_id}, role});
        break;
    }
    const std::string purpose(keys.purpose);
    co_await keychain::evict_after_secret_change(trace_id, purpose, *previous, registry);
  }

  asio::awaitable<Checked<Role>> change(const Envelope& request, const std::string& trace_id) const {
    const auto parsed = read_default_access_request(request.payload);
    if (!parsed) co_return std::unexpected(parsed.error());
    const RoleKeys& keys = keys_of(parsed->role);
    const auto tenant = co_await read_tenant(trace_id);
    if (!tenant) co_return std::unexpected(tenant.error());
    if (parsed->account) {
      if (auto own = check_own_alias(trace_id, *tenant, keys, *parsed->account); !own) co_return std::unexpected(own.error());
    }
    const auto previous = co_await write_default_access(trace_id, keys, parsed->account);
    if (!previous) co_return std::unexpected(previous.error());
    co_await clear_shared_checks(trace_id, keys);
    const auto new_user = parsed->account ? std::optional(parsed->account->user) : std::nullopt;
    co_await drop_previous_default(trace_id, keys, *tenant, *previous, new_user);
    const std::string purpose(keys.purpose);
    if (parsed->account || *previous) {
      const std::string alias = parsed->account ? parsed->account->password_alias : **previous;
      co_await keychain::evict_after_secret_change(trace_id, purpose, alias, registry);
    }
    co_return parsed->role;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const std::string trace_id = request.trace_id.to_string();
    const auto outcome = co_await change(request, trace_id);
    const std::uint64_t duration_ms = whole_ms(stamp.clock->steady_now() - started);
    if (outcome) {
      log::info(kIpcTarget, "profile.set_default_access: записано",
                {{"trace_id", trace_id}, {"role", std::string(keys_of(*outcome).name)}, {"duration_ms", duration_ms}});
      co_return stamp.result(request, account_change::result_payload(std::nullopt));
    }
    log::warn(kIpcTarget, "profile.set_default_access: отказ",
              {{"trace_id", trace_id}, {"code", outcome.error().code}, {"detail", outcome.error().detail}, {"duration_ms", duration_ms}});
    co_return stamp.result(request, account_change::result_payload(outcome.error()));
  }
};

#pragma GCC diagnostic pop

}  // namespace

Checked<DefaultAccessRequest> read_default_access_request(const Value& payload) {
  const Value* role = member(payload, "role");
  const Value* user = member(payload, "user");
  const Value* alias = member(payload, "password_alias");
  if (role == nullptr || !role->is_string() || !text_or_null(user) || !text_or_null(alias)) return std::unexpected(kInvalidRequest);
  const auto& name = role->get_ref<const std::string&>();
  if (name != kAdmin.name && name != kDb.name) return std::unexpected(kInvalidRequest);
  auto account = account_change::read_account(*user, *alias, "invalid_account",
                                              "учётка по умолчанию задаётся вместе: пользователь и имя записи пароля");
  if (!account) return std::unexpected(account.error());
  return DefaultAccessRequest{name == kAdmin.name ? Role::InfobaseAdmin : Role::Db, *std::move(account)};
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {{"qel/profile.set_default_access",
           make_handler(Body{context.db, context.secrets, context.launcher.registry, stamp})}};
}

}  // namespace qel_executor::commands::default_access
