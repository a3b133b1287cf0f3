/*
 * Changes the DBMS settings of one infobase in the stored profile. The request is first validated
 * by itself, then against the stored entry for what it leaves out, and a moved connection point
 * adds the removal of the infobase's own login to the change. Once credentials are resolved the
 * fields are written, and only after that are the replaced secret dropped, the stored access check
 * cleared and the running DBMS servers evicted. One change object passes through these steps and
 * is altered on the way, so their order matters. Refusals are answered as results, not as IPC
 * failures.
 */
#include "commands/infobase_db.hpp"

#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "commands/infobase_db_own.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/access_checks.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobase_db {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;

const Refusal kUnknownInfobase{"unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"};

// Both aliases must be present and not blank: a user alias with a password alias of spaces only
// does not count as a pair.
bool has_own_db_credentials(const Value& entry) {
  const auto text = [&](std::string_view key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() && !qel_base::unicode::trim(it->get_ref<const std::string&>()).empty();
  };
  return entry.is_object() && text("db_user_alias") && text("db_password_alias");
}

// True only for a driver given as text; any other alternative of the variant leaves no name to
// validate.
bool sets_odbc_driver(const InfobaseDbChange& change) { return std::holds_alternative<std::string>(change.odbc_driver); }
bool asks_windows(const InfobaseDbChange& change) {
  const auto* mode = std::get_if<std::string>(&change.db_auth_mode);
  return mode != nullptr && *mode == "windows";
}
// Tells only whether the request mentions the connection point, not whether the values differ from
// the stored ones; check_endpoint compares them. For the port every alternative except KeepSetting
// counts.
bool moves_endpoint(const InfobaseDbChange& change) {
  return change.dbms || change.db_server || !std::holds_alternative<qel_exec_core::KeepSetting>(change.db_port);
}
bool touches_credentials(const InfobaseDbChange& change) { return change.drop_own_pair || change.db_user_alias; }

// The entry's DBMS text, else the environment's.
Kind stored_kind(const Value& extra, const Value* entry) {
  // The entry comes first and the two objects use different keys. A missing, non-text or blank
  // value moves on to the next source: with "dbms" set to "  " the environment's "dbms_kind"
  // decides. The first text that is not blank is final, whatever the conversion makes of it.
  for (const Value* source : {entry, &extra}) {
    if (source == nullptr || !source->is_object()) continue;
    const auto it = source->find(source == entry ? "dbms" : "dbms_kind");
    if (it == source->end() || !it->is_string()) continue;
    const auto text = qel_base::unicode::trim(it->get_ref<const std::string&>());
    if (!text.empty()) return qel_exec_core::db::dbms_kind_from_text(text);
  }
  return std::nullopt;
}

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

  // The driver and the Windows sign-in once more against the DBMS the
  // infobase will use when the request names none.
  asio::awaitable<Checked<void>> check_effective_dbms(const OwnContext& context, const InfobaseDbChange& change) const {
    // Without a driver or a Windows sign-in there is nothing that depends on the stored DBMS, so
    // the profile is not read.
    if (change.dbms || (!sets_odbc_driver(change) && !asks_windows(change))) co_return Checked<void>{};
    const auto view = co_await read_profile_for_edit(context);
    if (!view) co_return std::unexpected(view.error());
    // The entry may be null here, in which case the environment's DBMS is used. An unknown
    // infobase is not refused at this step; write_fields does that.
    const Kind kind = stored_kind(view->extra, qel_exec_core::profile_mcp::find_infobase(view->extra, context.infobase_id));
    if (sets_odbc_driver(change)) {
      if (auto driver = validate_odbc_driver(std::get<std::string>(change.odbc_driver), kind); !driver) co_return std::unexpected(driver.error());
    }
    if (asks_windows(change)) {
      if (auto mode = validate_auth_mode("windows", kind); !mode) co_return std::unexpected(mode.error());
    }
    co_return Checked<void>{};
  }

  // An own login belongs to its connection point: a new point drops it.
  asio::awaitable<Checked<void>> check_endpoint(const OwnContext& context, InfobaseDbChange& change) const {
    // A request that already replaces or drops the login has settled the matter itself.
    if (touches_credentials(change) || !moves_endpoint(change)) co_return Checked<void>{};
    const auto view = co_await read_profile_for_edit(context);
    if (!view) co_return std::unexpected(view.error());
    const Value* entry = qel_exec_core::profile_mcp::find_infobase(view->extra, context.infobase_id);
    // Compares the entry with the same entry after the change, so the login goes only when the
    // resulting point differs, not merely because the request names a server or a port.
    if (entry == nullptr || !has_own_db_credentials(*entry) || same_db_endpoint(*entry, apply_endpoint(*entry, change))) {
      co_return Checked<void>{};
    }
    log::info(kIpcTarget, "profile.set_infobase_db: точка подключения другая, своя пара базы снимается",
              {{"trace_id", context.trace_id}, {"infobase_id", context.infobase_id}});
    // Makes touches_credentials true for the caller, which then resolves the credentials as if the
    // request had asked for the removal. That is why this check has to run before that test.
    change.drop_own_pair = true;
    co_return Checked<void>{};
  }

  asio::awaitable<Checked<std::vector<std::string>>> write_fields(const OwnContext& context, const InfobaseDbChange& change) const {
    // The profile is loaded again under the lock that also covers the write. Reusing the copy from
    // the earlier checks would undo edits made since then.
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(Refusal{"write_failed", "профиль не записался: " + db::to_string(row.error())});
    if (!*row) co_return std::unexpected(Refusal{"no_profile", "профиль среды не настроен — записывать некуда"});
    db::profile::ProfileFields fields = (*row)->fields();
    Value* entry = account_change::infobase_entry_in(fields.extra, context.infobase_id);
    if (entry == nullptr) co_return std::unexpected(kUnknownInfobase);
    // Edits the entry in place inside fields.extra, which is what gets stored below.
    qel_exec_core::apply_infobase_db_change(change, *entry);
    if (auto written = db::profile::upsert_profile(lock.connection(), *stamp.clock, fields); !written) {
      co_return std::unexpected(Refusal{"write_failed", "профиль не записался: " + db::to_string(written.error())});
    }
    // Names of the changed fields only; run logs them, and no values go with them.
    auto keys = qel_exec_core::infobase_db_change_keys(change);
    log::info("qel_exec_core::profile_mcp", "profile infobase db fields written",
              {{"tenant_id", fields.tenant_id}, {"infobase_id", context.infobase_id}, {"fields", fmt::format("{}", fmt::join(keys, ","))}});
    co_return keys;
  }

  asio::awaitable<void> clear_db_check(const OwnContext& context) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    // Logged and not returned: the settings are already stored, so a leftover check result does
    // not turn the request into a refusal.
    if (auto removed = db::access_checks::remove(lock.connection(), context.infobase_id, db::access_checks::AccessRole::Db); !removed) {
      log::warn(kIpcTarget, "итог проверки доступа не снят", {{"error", db::to_string(removed.error())}, {"role", "db"}});
    }
  }

  // The DBMS servers started for this infobase ran with its old settings;
  // a change of its own secret is the secret change reaction's.
  void evict_dbms_servers(const OwnContext& context) const {
    if (!registry) return;
    std::vector<std::string> evicted;
    // Both servers are tried whatever DBMS is stored now, because this very change may have
    // switched it and the running server may belong to the former one.
    for (const std::string_view id : {"1c-db-mssql", "1c-db-pg"}) {
      for (auto& key : registry->remove_server_scope(id, context.infobase_id)) {
        // A key returned for both ids is listed once in the log line.
        if (std::ranges::find(evicted, key) == evicted.end()) evicted.push_back(std::move(key));
      }
    }
    if (evicted.empty()) return;
    log::info(kIpcTarget, "profile.set_infobase_db: переходники СУБД базы выселены, следующий вызов поднимет их с новыми настройками",
              {{"trace_id", context.trace_id}, {"infobase_id", context.infobase_id}, {"evicted", fmt::format("{}", fmt::join(evicted, ","))}});
  }

  asio::awaitable<Checked<std::vector<std::string>>> set_infobase_db(const Envelope& request) const {
    const auto parsed = read_request(request.payload);
    if (!parsed) co_return std::unexpected(parsed.error());
    // Not const, since check_endpoint may add the removal of the own pair.
    auto change = validate_connection(*parsed);
    if (!change) co_return std::unexpected(change.error());
    const OwnContext context{db, secrets, registry, request.trace_id.to_string(),
                             std::string(qel_base::unicode::trim(parsed->infobase_id.get_ref<const std::string&>()))};
    if (auto effective = co_await check_effective_dbms(context, *change); !effective) co_return std::unexpected(effective.error());
    if (auto endpoint = co_await check_endpoint(context, *change); !endpoint) co_return std::unexpected(endpoint.error());
    // Stays empty when the change leaves the credentials alone, and then no secret is dropped
    // after the write.
    std::optional<OwnDbRecord> previous;
    if (touches_credentials(*change)) {
      auto resolved = co_await resolve_own_credentials(context, *change);
      if (!resolved) co_return std::unexpected(resolved.error());
      previous = *std::move(resolved);
    }
    auto written = co_await write_fields(context, *change);
    if (!written) co_return written;
    // Only after a successful write: a refused one returns above, and the stored profile still
    // names the old record.
    if (previous) co_await drop_own_secret(context, *previous);
    co_await clear_db_check(context);
    evict_dbms_servers(context);
    co_return written;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const auto outcome = co_await set_infobase_db(request);
    // Read from the raw payload, because a refusal may come before the id was ever parsed;
    // anything but text is logged as an empty string.
    const Value* sent_id = member(request.payload, "infobase_id");
    const std::string logged_id = sent_id != nullptr && sent_id->is_string() ? sent_id->get<std::string>() : std::string();
    const std::uint64_t duration_ms = whole_ms(stamp.clock->steady_now() - started);
    const std::string trace_id = request.trace_id.to_string();
    if (outcome) {
      log::info(kIpcTarget, "profile.set_infobase_db: поля СУБД базы записаны",
                {{"trace_id", trace_id}, {"infobase_id", logged_id}, {"fields", fmt::format("{}", fmt::join(*outcome, ","))}, {"duration_ms", duration_ms}});
      co_return stamp.result(request, account_change::result_payload(std::nullopt));
    }
    log::warn(kIpcTarget, "profile.set_infobase_db: отказ",
              {{"trace_id", trace_id}, {"infobase_id", logged_id}, {"code", outcome.error().code}, {"detail", outcome.error().detail},
               {"duration_ms", duration_ms}});
    co_return stamp.result(request, account_change::result_payload(outcome.error()));
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  // The body keeps its own copies of the handles, among them the registry whose servers it evicts.
  return {{"qel/profile.set_infobase_db", make_handler(Body{context.db, context.secrets, context.launcher.registry, stamp})}};
}

}  // namespace qel_executor::commands::infobase_db
