/*
 * Assigns or clears the own administrator of one infobase in the stored profile and brings the
 * secret store into line. A request is parsed, the tenant read, a new alias checked against the
 * secret store and the profile entry written; only then is the previous secret removed and the
 * stored access check cleared. Each database step takes the shared handle's lock for itself, so
 * the profile can change between steps and the write loads it afresh. Refusals travel as values
 * and end in the result payload, so a refused request still gets a result and not an IPC failure.
 */
#include "commands/infobase_admin.hpp"

#include <string>
#include <variant>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/access_checks.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobase_admin {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using account_change::Checked;
using account_change::Refusal;

const Refusal kInvalidRequest{"invalid_request", "запрос не того вида: нужны infobase_id и оба поля администратора — строкой или null"};
const Refusal kNoProfile{"no_profile", "профиль среды не настроен — записывать некуда"};
const Refusal kWriteFailed{"write_failed", "профиль не записался — администратор базы не изменён"};
const Refusal kUnknownInfobase{"unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"};

// A missing member fails while an explicit null passes, so a caller that forgot a field is refused
// and not taken to mean null.
bool text_or_null(const Value* value) { return value != nullptr && (value->is_string() || value->is_null()); }

// The profile's tenant, the trimmed infobase id and the request's trace id.
struct RecordContext {
  std::string tenant_id;
  std::string infobase_id;
  std::string trace_id;

  // drop_own_admin_secret builds the same name by hand. The two must stay equal, or a record that
  // one recognises as the infobase's own would be passed over by the other.
  std::string own_service() const { return qel_keyring::service_name(tenant_id, qel_keyring::base_component(infobase_id, true)); }
};

// The underlying error goes to the log only. The refusal comes back unchanged, so a call can be
// wrapped straight into std::unexpected.
Refusal log_failure(const RecordContext& record, const std::string& error, Refusal refusal) {
  log::warn(kIpcTarget, "profile.set_infobase_admin: сбой",
            {{"trace_id", record.trace_id}, {"infobase_id", record.infobase_id}, {"error", error}, {"code", refusal.code}});
  return refusal;
}

// Written carries the entry's previous password alias; Unknown: no such infobase.
struct Written {
  // Empty when the entry had no alias or held something other than a string there.
  std::optional<std::string> previous;
};
struct Unknown {};
using WriteOutcome = std::variant<Written, Unknown>;

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> remove_own_record(const OwnAdminContext& context, std::string service, std::string account) {
  // Worked out before service and account are moved into the removal; the eviction below still
  // needs it.
  const std::string alias = qel_keyring::key_of(service, account);
  const auto removal = co_await account_change::remove_if_unreferenced(context.db, *context.secrets, std::move(service), std::move(account));
  const std::initializer_list<log::Field> fields{{"trace_id", context.trace_id}, {"infobase_id", context.infobase_id}};
  // No outcome stops the coroutine or reaches the caller; each one only picks a log line.
  switch (removal) {
    case account_change::Removal::Removed: log::info(kIpcTarget, "своя запись администратора базы снята", fields); break;
    case account_change::Removal::AlreadyGone: log::info(kIpcTarget, "своя запись администратора базы уже отсутствует", fields); break;
    case account_change::Removal::Failed:
      log::warn(kIpcTarget, "profile.set_infobase_admin: свою запись администратора базы не удалось удалить", fields);
      break;
    case account_change::Removal::Kept:
      log::warn(kIpcTarget, "запись сохранена: профиль использует её или её принадлежность не удалось сверить", fields);
      break;
  }
  const std::string purpose = qel_keyring::base_component(context.infobase_id, true);
  // Runs after every removal outcome, a failed or withheld one included.
  co_await keychain::evict_after_secret_change(context.trace_id, purpose, alias, context.registry);
}

// run is the entry point. It hands the payload to checked_change, which parses it and passes it to
// change, where the order of the steps is kept.
struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  keychain::Registry registry;
  Stamp stamp;

  // Copies the tenant out under the lock, which is released on return so that write_admin can take
  // it again.
  asio::awaitable<Checked<std::string>> read_tenant(const std::string& trace_id) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    // A failed read gives the same refusal as a failed write, since in both cases the
    // administrator is unchanged; the log line tells them apart.
    if (!row) {
      log::warn(kIpcTarget, "profile.set_infobase_admin: профиль не прочитался", {{"trace_id", trace_id}, {"error", db::to_string(row.error())}});
      co_return std::unexpected(kWriteFailed);
    }
    // The outer value says whether the read worked, the inner one whether there is a profile at
    // all.
    if (!*row) co_return std::unexpected(kNoProfile);
    co_return (*row)->tenant_id;
  }

  // Must pass before the profile is written, so that the profile is not pointed at a password the
  // store does not hold.
  Checked<void> check_alias(const RecordContext& record, const account_change::Account& admin) const {
    const auto split = qel_keyring::split_key(admin.password_alias);
    // The alias has to match this tenant, this infobase and this user. Text that is no alias, such
    // as a password sent in its place, is refused here and does not reach the profile.
    if (!split || !qel_keyring::is_base_alias(admin.password_alias, record.tenant_id, record.infobase_id, admin.user, true)) {
      return std::unexpected(Refusal{"invalid_admin",
                                     "псевдоним пароля должен быть своей записью администратора этой базы для этого "
                                     "пользователя, а не чужой записью и не самим паролем"});
    }
    // Two levels again: an error means the store could not be read and is refused as write_failed,
    // while a plain false means the record is absent and makes the request itself invalid.
    const auto present = secrets->has(split->first, split->second);
    if (!present) {
      return std::unexpected(log_failure(record, qel_keyring::error_display(present.error()),
                                         {"write_failed", "хранилище паролей не прочиталось — в профиль ничего не записано"}));
    }
    if (!*present) {
      return std::unexpected(Refusal{"invalid_admin", "в хранилище нет записи пароля для этого пользователя — в профиль ничего не записано"});
    }
    return {};
  }

  // Load, edit and store happen under one lock. With the lock released in between, an edit by
  // another holder would be overwritten by the older copy.
  asio::awaitable<Checked<WriteOutcome>> write_admin(const RecordContext& record, const account_change::AccountChange& change) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(log_failure(record, db::to_string(row.error()), kWriteFailed));
    if (!*row) co_return std::unexpected(kNoProfile);
    db::profile::ProfileFields fields = (*row)->fields();
    // Points into fields.extra, so the edits below change what upsert_profile stores. The pointer
    // is good only while fields stays in place.
    Value* entry = account_change::infobase_entry_in(fields.extra, record.infobase_id);
    if (entry == nullptr) co_return WriteOutcome{Unknown{}};
    Written written;
    // Has to be read before the entry is changed: it is the only trace of which secret the change
    // may leave unused.
    if (const auto it = entry->find("infobase_password_alias"); it != entry->end() && it->is_string()) written.previous = it->get<std::string>();
    if (change) {
      (*entry)["infobase_admin_user"] = change->user;
      (*entry)["infobase_password_alias"] = change->password_alias;
    } else {
      // Clearing erases both keys and does not leave nulls, so the entry looks as if no
      // administrator had been set.
      entry->erase("infobase_admin_user");
      entry->erase("infobase_password_alias");
    }
    if (auto stored = db::profile::upsert_profile(lock.connection(), *stamp.clock, fields); !stored) {
      co_return std::unexpected(log_failure(record, db::to_string(stored.error()), kWriteFailed));
    }
    log::info("qel_exec_core::profile_mcp", "profile infobase admin written",
              {{"tenant_id", record.tenant_id}, {"infobase_id", record.infobase_id}, {"assigned", change.has_value()}});
    co_return WriteOutcome{std::move(written)};
  }

  // Removes the own record unless the profile names it, then evicts.
  asio::awaitable<void> delete_own_secret(const RecordContext& record, std::string service, std::string account) const {
    // remove_own_record takes the context by reference. It lives in this coroutine's frame, which
    // stays alive until the awaited call is done.
    const OwnAdminContext context{db, secrets, registry, record.trace_id, record.tenant_id, record.infobase_id};
    co_await remove_own_record(context, std::move(service), std::move(account));
  }

  // The previous own record goes when the change left it unused.
  asio::awaitable<void> drop_own_secret(const RecordContext& record, const std::optional<std::string>& previous,
                                        const std::optional<std::string>& new_account) const {
    const auto split = previous ? qel_keyring::split_key(*previous) : std::nullopt;
    // An alias under another service is not this infobase's own record and is left alone. No
    // previous alias, or one that does not split, ends here too.
    if (!split || split->first != record.own_service()) co_return;
    // When the new user has the same record as the old one, as after a password change, removing
    // it would delete the password just assigned. The store itself decides whether two account
    // names mean one record.
    if (new_account && secrets->same_account(split->first, split->second, *new_account)) co_return;
    co_await delete_own_secret(record, split->first, split->second);
  }

  asio::awaitable<Checked<std::string_view>> change(const InfobaseAdminRequest& parsed, const std::string& trace_id) const {
    const auto tenant = co_await read_tenant(trace_id);
    if (!tenant) co_return std::unexpected(tenant.error());
    const RecordContext record{*tenant, parsed.infobase_id, trace_id};
    if (parsed.admin) {
      // Clearing brings no alias, so only an assignment is checked.
      if (auto own = check_alias(record, *parsed.admin); !own) co_return std::unexpected(own.error());
    }
    const auto written = co_await write_admin(record, parsed.admin);
    if (!written) co_return std::unexpected(written.error());
    if (std::holds_alternative<Unknown>(*written)) {
      // The window stored this record for the write that failed; only the
      // executor removes it.
      const std::string service = record.own_service();
      // A request to clear brought no record, so there is nothing to take back.
      if (parsed.admin) co_await delete_own_secret(record, service, parsed.admin->user);
      co_return std::unexpected(kUnknownInfobase);
    }
    const auto new_account = parsed.admin ? std::optional(parsed.admin->user) : std::nullopt;
    // Comes after the write: had the write been refused, the profile would still name the old
    // record and need it.
    co_await drop_own_secret(record, std::get<Written>(*written).previous, new_account);
    // The stored result was obtained for the former administrator, so it goes after an assignment
    // and after a clearing alike.
    co_await clear_check(record);
    // Both views refer to string literals, so they outlive this frame; run logs the word as the
    // action.
    co_return parsed.admin ? std::string_view("assigned") : std::string_view("cleared");
  }

  // parsed stays in this frame while change, which takes it by reference, is awaited.
  asio::awaitable<Checked<std::string_view>> checked_change(const Value& payload, const std::string& trace_id) const {
    const auto parsed = read_admin_request(payload);
    if (!parsed) co_return std::unexpected(parsed.error());
    co_return co_await change(*parsed, trace_id);
  }

  asio::awaitable<void> clear_check(const RecordContext& record) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    // A failure is only logged. The profile is already written by now, so the request still counts
    // as done.
    if (auto removed = db::access_checks::remove(lock.connection(), record.infobase_id, db::access_checks::AccessRole::InfobaseAdmin); !removed) {
      log::warn(kIpcTarget, "итог проверки доступа не снят",
                {{"error", db::to_string(removed.error())}, {"role", db::access_checks::role_text(db::access_checks::AccessRole::InfobaseAdmin)}});
    }
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const std::string trace_id = request.trace_id.to_string();
    const Value* sent_id = member(request.payload, "infobase_id");
    // Taken from the raw payload, so a request that fails to parse is logged with its id too. It
    // is logged as sent, untrimmed, and as an empty string when it is not text.
    const std::string logged_id = sent_id != nullptr && sent_id->is_string() ? sent_id->get<std::string>() : std::string();
    const auto outcome = co_await checked_change(request.payload, trace_id);
    // Includes the time spent waiting for the database lock. The steady clock keeps it unaffected
    // by changes to the system time.
    const std::uint64_t duration_ms = whole_ms(stamp.clock->steady_now() - started);
    if (outcome) {
      log::info(kIpcTarget, "profile.set_infobase_admin: записано",
                {{"trace_id", trace_id}, {"infobase_id", logged_id}, {"action", *outcome}, {"duration_ms", duration_ms}});
      co_return stamp.result(request, account_change::result_payload(std::nullopt));
    }
    log::warn(kIpcTarget, "profile.set_infobase_admin: отказ",
              {{"trace_id", trace_id}, {"infobase_id", logged_id}, {"code", outcome.error().code}, {"detail", outcome.error().detail},
               {"duration_ms", duration_ms}});
    co_return stamp.result(request, account_change::result_payload(outcome.error()));
  }
};

#pragma GCC diagnostic pop

}  // namespace

// Checks types first, then the trimmed id, then the account pair, and returns the first refusal
// met. An id of " b1 " is passed on as "b1"; one of spaces only is refused.
Checked<InfobaseAdminRequest> read_admin_request(const Value& payload) {
  const Value* id = member(payload, "infobase_id");
  const Value* user = member(payload, "infobase_admin_user");
  const Value* alias = member(payload, "infobase_password_alias");
  if (id == nullptr || !id->is_string() || !text_or_null(user) || !text_or_null(alias)) return std::unexpected(kInvalidRequest);
  std::string trimmed(qel_base::unicode::trim(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::unexpected(kInvalidRequest);
  // text_or_null has ruled out null pointers, so both members can be dereferenced.
  auto admin = account_change::read_account(*user, *alias, "invalid_admin", "администратор базы задаётся вместе: пользователь и псевдоним пароля");
  if (!admin) return std::unexpected(admin.error());
  return InfobaseAdminRequest{std::move(trimmed), *std::move(admin)};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> drop_own_admin_secret(const OwnAdminContext& context, const std::string& alias) {
  const auto split = qel_keyring::split_key(alias);
  const std::string own_service = qel_keyring::service_name(context.tenant_id, qel_keyring::base_component(context.infobase_id, true));
  // remove_own_record dereferences the store, so a null handle has to stop here. An alias that
  // does not split or belongs to another service is passed over without a log line.
  if (!split || split->first != own_service || !context.secrets) co_return;
  co_await remove_own_record(context, split->first, split->second);
}
#pragma GCC diagnostic pop

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  // The body holds its own copies of the handles and of the stamp.
  return {{"qel/profile.set_infobase_admin",
           make_handler(Body{context.db, context.secrets, context.launcher.registry, stamp})}};
}

}  // namespace qel_executor::commands::infobase_admin
