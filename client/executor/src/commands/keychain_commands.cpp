// qel/keychain.store, qel/keychain.has and qel/keychain.delete.
#include <optional>
#include <string>

#include "commands/keychain.hpp"
#include "qel_exec_core/db/access_checks.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_executor/commands/api_key.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::keychain {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using db::access_checks::AccessRole;

// Counted in bytes, not characters: a Cyrillic letter takes two bytes in UTF-8, so 2048 of them
// fill the limit. Exactly 4096 bytes still pass.
constexpr std::size_t kMaxSecretBytes = 4096;

// "base-<id>-db" or "base-<id>-ib" with a non-empty id free of "::".
struct OwnBasePurpose {
  std::string infobase_id;
  AccessRole role;
};

// "base-42-ib" has 10 characters: 5 of prefix and 3 of suffix leave the id "42" and the role
// InfobaseAdmin. "base--db" has 8, so its id would be empty and the result is none.
std::optional<OwnBasePurpose> own_base_purpose(std::string_view purpose) {
  constexpr std::string_view prefix = "base-";
  // The length test also protects the subtraction below: "base-db" begins with the prefix but has
  // 7 characters, and 7 - 5 - 3 would wrap around in an unsigned size.
  if (!purpose.starts_with(prefix) || purpose.size() <= prefix.size() + 3) return std::nullopt;
  const std::string_view suffix = purpose.substr(purpose.size() - 3);
  if (suffix != "-db" && suffix != "-ib") return std::nullopt;
  const std::string_view id = purpose.substr(prefix.size(), purpose.size() - prefix.size() - 3);
  if (qel_keyring::contains_separator(id)) return std::nullopt;
  return OwnBasePurpose{std::string(id), suffix == "-db" ? AccessRole::Db : AccessRole::InfobaseAdmin};
}

// The composed service name is compared, so the test matches what is written to the store. Another
// account under the same service does not get the access-key check.
bool is_access_key_entry(std::string_view service, std::string_view account) {
  return service == qel_keyring::service_name("default", "api-key") && account == "primary";
}

// StoreBody calls this before it writes, so a refused secret leaves the previous value in place.
std::expected<void, IpcError> check_secret(const std::string& type, const StoreRequest& request, std::string_view service) {
  if (request.secret.empty()) return std::unexpected(IpcError::invalid_payload(type, "secret не должен быть пустым"));
  if (request.secret.size() > kMaxSecretBytes) {
    return std::unexpected(IpcError::invalid_payload(type, "secret превышает 4096 байт в кодировке UTF-8"));
  }
  // The access key goes through the same form check whichever command writes it.
  if (is_access_key_entry(service, request.account)) {
    if (auto broken = api_key::check_access_key_shape(request.secret)) {
      return std::unexpected(IpcError::invalid_payload(type, *broken));
    }
  }
  return {};
}

// The access-check results that were made with the secret just replaced.
void forget_checks(sqlite3* connection, std::string_view purpose) {
  // A shared purpose clears by role through clear_shared, while "base-42-db" removes just the Db
  // result of infobase 42. Other purposes touch no results. Failures are merely logged, because
  // the new secret is already stored and the command has done its main work.
  const auto shared = purpose == "db-password"         ? std::optional(AccessRole::Db)
                      : purpose == "infobase-password" ? std::optional(AccessRole::InfobaseAdmin)
                                                       : std::nullopt;
  if (shared) {
    if (auto cleared = db::access_checks::clear_shared(connection, *shared); !cleared) {
      log::warn(kIpcTarget, "итоги проверок умолчанием не сняты",
                {{"error", db::to_string(cleared.error())}, {"role", db::access_checks::role_text(*shared)}});
    }
    return;
  }
  if (const auto own = own_base_purpose(purpose)) {
    if (auto removed = db::access_checks::remove(connection, own->infobase_id, own->role); !removed) {
      log::warn(kIpcTarget, "итог проверки доступа не снят",
                {{"error", db::to_string(removed.error())}, {"role", db::access_checks::role_text(own->role)}});
    }
  }
}

struct Refusal {
  std::string_view code;
  std::string_view message;
};

// Used when the profile was read but does not exist; a profile that fails to read gets a different
// answer in remove_checked.
constexpr Refusal kNoProfile{"no_profile", "профиль среды не настроен — сверить запись не с чем, она не удалена"};
constexpr Refusal kNotOwn{"not_own_base_record",
                          "удалять можно только свою запись базы, не общий пароль и не чужое назначение"};
constexpr Refusal kUsed{"used_by_profile", "запись нужна профилю: на неё ссылается база или общий пароль — она не удалена"};

// Ownership is tested before use, so a shared password is refused as not own even if the profile
// refers to it. The record must belong to the profile's tenant and to an infobase the profile
// still lists.
std::optional<Refusal> delete_refusal(const db::profile::ProfileRow& row, const NameTriple& names,
                                      const qel_keyring::SecretStore& store) {
  const auto own = own_base_purpose(names.purpose);
  // The order matters: `own` is dereferenced in the last condition, and the infobase is looked up
  // just after `extra` proved to be an object.
  if (!own || names.tenant_id != row.tenant_id || !row.extra.is_object() ||
      qel_exec_core::profile_mcp::find_infobase(row.extra, own->infobase_id) == nullptr) {
    return kNotOwn;
  }
  const std::string service = qel_keyring::service_name(names.tenant_id, names.purpose);
  // A record the profile still names would leave a dangling alias behind, so the alias has to
  // leave the profile before the record can be deleted.
  if (profile_refers_to_entry(row, store, service, names.account)) return kUsed;
  return std::nullopt;
}

// The short code goes to the log, while the window receives the message alone.
IpcError refuse_delete(const std::string& type, const std::string& trace_id, const Refusal& refusal) {
  log::warn(kIpcTarget, "keychain.delete refused; record kept", {{"trace_id", trace_id}, {"reason", std::string(refusal.code)}});
  return IpcError::invalid_payload(type, std::string(refusal.message));
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct StoreBody {
  qel_keyring::SecretStoreHandle secrets;
  Registry registry;
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto parsed = parse_store_request(request.type, request.payload);
    if (!parsed) co_return IpcOutcome::failure(std::move(parsed.error()));
    if (auto names = check_names(request.type, parsed->tenant_id, parsed->purpose, parsed->account); !names) {
      co_return IpcOutcome::failure(std::move(names.error()));
    }
    // The service name is composed after check_names has accepted its parts, and the same text
    // then serves the check, the store and the alias.
    const std::string service = qel_keyring::service_name(parsed->tenant_id, parsed->purpose);
    if (auto secret = check_secret(request.type, *parsed, service); !secret) co_return IpcOutcome::failure(std::move(secret.error()));
    const std::string trace_id = request.trace_id.to_string();
    // The length is logged in place of the secret, enough to notice an empty or cut value.
    log::info(kIpcTarget, "keychain.store",
              {{"trace_id", trace_id}, {"service", service}, {"account", parsed->account},
               {"secret_len", static_cast<std::uint64_t>(parsed->secret.size())}});
    if (auto stored = secrets->set(service, parsed->account, parsed->secret); !stored) {
      co_return IpcOutcome::failure(keyring_error(request.type, stored.error()));
    }
    const std::string alias = qel_keyring::key_of(service, parsed->account);
    // Eviction follows the write: a server restarted before it could read the old secret again and
    // keep it.
    co_await evict_after_secret_change(trace_id, parsed->purpose, alias, registry);
    // Without a database the secret is still stored and reported as such; there are just no check
    // results to forget. The lock is taken after the eviction and so is not held while that runs.
    if (db) {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      forget_checks(lock.connection(), parsed->purpose);
    }
    co_return stamp.result(request, Value{{"stored", true}, {"alias", alias}});
  }
};

struct HasBody {
  qel_keyring::SecretStoreHandle secrets;
  Stamp stamp;

  // The answer tells whether the record exists and does not carry the secret. A store that fails
  // to answer is an error, not "present": false, which the window could take for a missing
  // password.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto names = parse_name_triple(request.type, request.payload);
    if (!names) co_return IpcOutcome::failure(std::move(names.error()));
    if (auto checked = check_names(request.type, names->tenant_id, names->purpose, names->account); !checked) {
      co_return IpcOutcome::failure(std::move(checked.error()));
    }
    const std::string service = qel_keyring::service_name(names->tenant_id, names->purpose);
    const auto present = secrets->has(service, names->account);
    if (!present) co_return IpcOutcome::failure(keyring_error(request.type, present.error()));
    log::info(kIpcTarget, "keychain.has",
              {{"trace_id", request.trace_id.to_string()}, {"service", service}, {"account", names->account}, {"present", *present}});
    co_return stamp.result(request, Value{{"present", *present}});
  }
};

struct DeleteBody {
  qel_keyring::SecretStoreHandle secrets;
  Registry registry;
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  // The refusal or the deletion, decided and done under one hold of the
  // database lock so that no profile write comes between them.
  std::expected<void, IpcError> remove_checked(sqlite3* connection, const Envelope& request, const NameTriple& names,
                                               const std::string& service) const {
    const std::string trace_id = request.trace_id.to_string();
    const auto row = db::profile::load_profile(connection);
    // The result has two layers: an error means the profile did not read, an empty optional means
    // there is none. Both keep the record, since without a profile nobody can tell whether it is
    // in use.
    if (!row) {
      log::warn(kIpcTarget, "keychain.delete: profile unreadable; record kept",
                {{"trace_id", trace_id}, {"error", db::to_string(row.error())}});
      return std::unexpected(IpcError::handler_failed(request.type, "профиль не прочитался — запись не удалена"));
    }
    const auto refusal = *row ? delete_refusal(**row, names, *secrets) : std::optional(kNoProfile);
    if (refusal) return std::unexpected(refuse_delete(request.type, trace_id, *refusal));
    // A record that is already gone counts as deleted, so repeating the command after a lost reply
    // succeeds, provided the checks above still pass.
    if (auto removed = secrets->remove(service, names.account);
        !removed && !removed.error().is<qel_keyring::KeyringError::NotFound>()) {
      return std::unexpected(keyring_error(request.type, removed.error()));
    }
    return {};
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto names = parse_name_triple(request.type, request.payload);
    if (!names) co_return IpcOutcome::failure(std::move(names.error()));
    if (auto checked = check_names(request.type, names->tenant_id, names->purpose, names->account); !checked) {
      co_return IpcOutcome::failure(std::move(checked.error()));
    }
    const std::string service = qel_keyring::service_name(names->tenant_id, names->purpose);
    // Declared outside the block so that the result outlives the lock, which is released before
    // the eviction below is awaited.
    std::expected<void, IpcError> done;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      done = remove_checked(lock.connection(), request, *names, service);
    }
    // A refused or failed deletion ends here, so running servers are not evicted for a record that
    // was kept.
    if (!done) co_return IpcOutcome::failure(std::move(done.error()));
    const std::string trace_id = request.trace_id.to_string();
    // Eviction comes after the removal, so a server started anew cannot pick up the record just
    // deleted.
    co_await evict_after_secret_change(trace_id, names->purpose, qel_keyring::key_of(service, names->account), registry);
    log::info(kIpcTarget, "keychain.delete", {{"trace_id", trace_id}, {"service", service}, {"account", names->account}});
    co_return stamp.result(request, Value{{"deleted", true}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

// Storing and deleting share one registry because both must evict servers; the presence test
// changes nothing and takes neither the registry nor the database.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  const Registry registry = context.launcher.registry;
  return {
      {"qel/keychain.store", make_handler(StoreBody{context.secrets, registry, context.db, stamp})},
      {"qel/keychain.has", make_handler(HasBody{context.secrets, stamp})},
      {"qel/keychain.delete", make_handler(DeleteBody{context.secrets, registry, context.db, stamp})},
  };
}

}  // namespace qel_executor::commands::keychain
