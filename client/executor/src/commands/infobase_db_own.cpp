/*
 * Ties an infobase's DBMS password record in the secret store to the profile entry that names it.
 * resolve_own_credentials belongs before the profile write: it checks the new alias against
 * tenant, infobase, login and store, and returns the previous record if that one is to go.
 * drop_own_secret belongs after the write, when the profile no longer names the old record. The
 * database lock taken in read_profile_for_edit ends with that call, so the profile may change
 * between these steps.
 */
#include "commands/infobase_db_own.hpp"

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobase_db {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;

const Refusal kInfobaseDbOwnUnknownInfobase{"unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"};
const Refusal kNoStore{"write_failed", "хранилище паролей недоступно — учётные данные базы не изменены"};

// The purpose part of a tenant's service name, in the name's own spelling:
// the servers holding the secret were keyed by it.
std::string component_of(std::string_view tenant_id, std::string_view service) {
  // The service name with an empty purpose is the bare tenant prefix, and its length tells where
  // the purpose begins. The service must be at least that long, or substr throws; callers pass
  // only names that is_own_infobase_service has accepted.
  return std::string(service.substr(qel_keyring::service_name(tenant_id, "").size()));
}

Checked<void> require_password_record(qel_keyring::SecretStore* secrets, const std::string& service, const std::string& account) {
  if (secrets == nullptr) return std::unexpected(Refusal{"invalid_db_credentials", "хранилище паролей недоступно — пароль в профиль не записывается"});
  const auto present = secrets->has(service, account);
  // The first test is for a store that could not be read, the second for a record that is not
  // there. They get different codes, as only the second is a fault of the request.
  if (!present) {
    log::warn(kIpcTarget, "profile.set_infobase_db: хранилище паролей не прочиталось");
    return std::unexpected(Refusal{"write_failed", "хранилище паролей не прочиталось — в профиль ничего не записано"});
  }
  if (!*present) {
    return std::unexpected(Refusal{"invalid_db_credentials", "в хранилище нет записи пароля для этого пользователя — в профиль пароль не пишется"});
  }
  return {};
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The new record stored for an infobase the profile does not hold.
asio::awaitable<Checked<void>> drop_orphan_own_secret(const OwnContext& context, const OwnDbRecord& record) {
  if (!context.secrets) co_return std::unexpected(kNoStore);
  const auto removal = co_await account_change::remove_if_unreferenced(context.db, *context.secrets, record.service, record.account);
  // Only a failed removal stops here and replaces the caller's unknown_infobase refusal. A record
  // that was kept is logged and counts as done.
  if (removal == account_change::Removal::Failed) {
    log::warn(kIpcTarget, "profile.set_infobase_db: свою запись базы не удалось удалить");
    co_return std::unexpected(Refusal{"write_failed", "свою запись базы не удалось удалить — профиль не изменён"});
  }
  if (removal == account_change::Removal::Kept) {
    log::warn(kIpcTarget, "запись сохранена: профиль использует её или её принадлежность не удалось сверить", {{"trace_id", context.trace_id}});
  }
  // Runs for each outcome but Failed, a kept record included.
  co_await keychain::evict_after_secret_change(context.trace_id, record.component,
                                               qel_keyring::key_of(record.service, record.account), context.registry);
  co_return Checked<void>{};
}

}  // namespace

std::optional<OwnDbRecord> own_db_alias(std::string_view tenant_id, std::string_view infobase_id, const Value& entry) {
  // find is called only on an object, and the next line tests for an object again before it looks
  // at the iterator.
  const auto it = entry.is_object() ? entry.find("db_password_alias") : entry.end();
  if (!entry.is_object() || it == entry.end() || !it->is_string()) return std::nullopt;
  const auto split = qel_keyring::split_key(it->get_ref<const std::string&>());
  // The cluster may spell the id in another case than the stored name does.
  if (!split || !qel_exec_core::profile_mcp::is_own_infobase_service(split->first, tenant_id, infobase_id, false)) return std::nullopt;
  return OwnDbRecord{component_of(tenant_id, split->first), split->first, split->second};
}

asio::awaitable<Checked<ProfileView>> read_profile_for_edit(const OwnContext& context) {
  auto locking = context.db->lock();
  // The lock lives in this coroutine's frame and is released when it finishes. The view therefore
  // carries copies and nothing that points into the connection.
  auto lock = co_await std::move(locking);
  const auto row = qel_exec_core::db::profile::load_profile(lock.connection());
  // An outer error means the read failed; an empty inner value means that no profile has been set
  // up.
  if (!row) co_return std::unexpected(Refusal{"write_failed", "профиль не прочитался — в него ничего не записано"});
  if (!*row) co_return std::unexpected(Refusal{"no_profile", "профиль среды не настроен — записывать некуда"});
  co_return ProfileView{(*row)->tenant_id, (*row)->extra};
}

// Must be called only for a change that sets or clears the pair. Without drop_own_pair both
// aliases are dereferenced, and validate_connection leaves them unset when the pair is to stay as
// it is. An empty result means there is nothing to drop after the write.
asio::awaitable<Checked<std::optional<OwnDbRecord>>> resolve_own_credentials(const OwnContext& context, const InfobaseDbChange& change) {
  const auto view = co_await read_profile_for_edit(context);
  if (!view) co_return std::unexpected(view.error());
  // Points into view->extra, so view has to outlive each use of entry.
  const Value* entry = view->extra.is_object() ? qel_exec_core::profile_mcp::find_infobase(view->extra, context.infobase_id) : nullptr;
  if (change.drop_own_pair) {
    if (entry == nullptr) co_return std::unexpected(kInfobaseDbOwnUnknownInfobase);
    auto own = own_db_alias(view->tenant_id, context.infobase_id, *entry);
    // The store is demanded only if there is a record to remove; clearing an entry without an own
    // record works without one.
    if (own && !context.secrets) co_return std::unexpected(kNoStore);
    co_return own;
  }
  const std::string& login = *change.db_user_alias;
  const std::string& alias = *change.db_password_alias;
  const auto split = qel_keyring::split_key(alias);
  // The account inside the alias must equal the login exactly, and the service must belong to this
  // infobase. This comes before any store access, so a foreign alias is never looked up or
  // removed.
  if (!split || split->second != login || !qel_exec_core::profile_mcp::is_own_infobase_service(split->first, view->tenant_id, context.infobase_id, false)) {
    co_return std::unexpected(Refusal{"invalid_db_credentials",
                                      "псевдоним пароля должен быть своей записью этой базы для этого пользователя, а не чужой записью и не самим паролем"});
  }
  // Also refuses a missing store, which lets the code below dereference context.secrets without
  // another check.
  if (auto present = require_password_record(context.secrets.get(), split->first, split->second); !present) {
    co_return std::unexpected(present.error());
  }
  // Placed after the ownership and presence checks, because the record is deleted here and must be
  // known to be this infobase's own.
  if (entry == nullptr) {
    // The window stored this record for the write that cannot happen; only
    // the executor removes it.
    const OwnDbRecord fresh{component_of(view->tenant_id, split->first), split->first, split->second};
    const auto dropped = co_await drop_orphan_own_secret(context, fresh);
    co_return std::unexpected(dropped ? kInfobaseDbOwnUnknownInfobase : dropped.error());
  }
  auto previous = own_db_alias(view->tenant_id, context.infobase_id, *entry);
  // With an unchanged login the old alias names the record just stored, and dropping it would
  // delete the new password. Going from "sa" to "app" returns the "sa" record; going from "sa" to
  // "sa" returns none. The store decides whether two account names are the same.
  if (previous && !context.secrets->same_account(previous->service, previous->account, login)) co_return previous;
  co_return std::nullopt;
}

// Returns nothing, because the profile is already written and a leftover record must not turn that
// into a failure.
asio::awaitable<void> drop_own_secret(const OwnContext& context, const OwnDbRecord& record) {
  const log::Field purpose{"purpose", record.component};
  if (!context.secrets) {
    log::warn(kIpcTarget, "хранилище паролей недоступно — прежнюю запись базы снять нечем", {{"trace_id", context.trace_id}, purpose});
    co_return;
  }
  const auto removal = co_await account_change::remove_if_unreferenced(context.db, *context.secrets, record.service, record.account);
  switch (removal) {
    case account_change::Removal::Removed: log::info(kIpcTarget, "своя запись базы снята", {{"trace_id", context.trace_id}, purpose}); break;
    case account_change::Removal::AlreadyGone: log::info(kIpcTarget, "своя запись базы уже отсутствует", {{"trace_id", context.trace_id}, purpose}); break;
    case account_change::Removal::Failed:
      log::warn(kIpcTarget, "profile.set_infobase_db: прежнюю свою запись базы не удалось удалить; профиль уже записан", {{"trace_id", context.trace_id}});
      break;
    case account_change::Removal::Kept: log::info(kIpcTarget, "запись сохранена: профиль использует её", {{"trace_id", context.trace_id}, purpose}); break;
  }
  // Unlike in drop_orphan_own_secret, this also runs after a failed removal: the profile has moved
  // on from the old record either way.
  co_await keychain::evict_after_secret_change(context.trace_id, record.component,
                                               qel_keyring::key_of(record.service, record.account), context.registry);
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::infobase_db
