/*
 * Refreshes the profile's infobase list from the cluster and answers with the counts. The handler
 * reads the profile, probes the cluster with the stored accesses, merges the answer into the old
 * list and writes it; only then does it remove secrets that fell out of use and record what the
 * cluster said about each administrator. Probing is slow and runs without the database lock, so
 * the write takes the lock anew and reads the profile again. A failure up to and including the
 * write ends the run with a RefreshFailure, which the caller sees as an ordinary result with
 * updated set to false.
 */
#include "commands/profile_text.hpp"
#include "commands/infobases.hpp"

#include "commands/access_status.hpp"
#include "commands/infobase_admin.hpp"
#include "commands/infobase_db_own.hpp"
#include "commands/probes.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_launcher/autodetect/orchestrator.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_exec_launcher/autodetect/rac_location.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobases {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using access_status::AccessRole;
using access_status::AccessState;

// Each probe request of a phase may take this long, as in auto-detection.
constexpr std::chrono::seconds kProbeCall{20};

// Returns a reference into extra, or to a static empty array if there is no list. The caller must
// keep extra alive and unchanged while using it.
const Value& list_of(const Value& extra) {
  static const Value none = Value::array();
  const auto it = extra.is_object() ? extra.find("infobases") : extra.end();
  return extra.is_object() && it != extra.end() ? *it : none;
}

std::size_t with_journal(const Value& merged) {
  std::size_t count = 0;
  // A blank path counts as none: of three entries with "/a", " " and no path, one is counted.
  for (const Value& entry : merged) count += trimmed_text(entry, "eventlog_path").empty() ? 0 : 1;
  return count;
}

// The phases keep typed secrets for the wizard's draft; the refresh hands
// them over in memory only, so what the phases store is thrown away.
class DiscardedSecrets final : public qel_keyring::SecretStore {
 public:
  std::string debug_text() const override { return "refresh run"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override { return a == c && b == d; }
  // Reports success without storing, so that a phase saving a secret goes on as usual. Reading
  // back finds nothing, whatever was set before.
  std::expected<void, qel_keyring::KeyringError> set(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view service, std::string_view account) override {
    return std::unexpected(qel_keyring::KeyringError{qel_keyring::KeyringError::NotFound{std::string(service), std::string(account)}});
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override { return false; }
};

// Nobody watches a refresh phase by phase. The outcomes are returned by run_waves itself, so
// nothing needed is lost here.
class IgnoredProgress final : public autodetect::PhaseSink {
 public:
  void set_status(PhaseId, autodetect::PhaseStatus) override {}
  void record(const autodetect::PhaseOutcome&) override {}
};

struct RefreshOutcome {
  std::size_t count = 0;
  std::size_t with_journal = 0;
  std::optional<std::string> details;
};

// What rewrite hands on once the lock is released. The later steps work from it and need not read
// the profile again.
struct Written {
  std::string tenant_id;
  // Filled last, from the row as stored, and not from the value that was sent to the write.
  Value extra;
  std::vector<Value> dropped;
  std::size_t count = 0;
  std::size_t with_journal = 0;
};

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  keychain::Registry registry;
  probes::Probe probe;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  // Asked only if the profile's own rac_path is blank or missing. It may find nothing, and the
  // phases then get no path.
  std::function<std::optional<std::string>()> rac_lookup;
  Stamp stamp;

  asio::awaitable<Refreshed<Value>> read_extra() const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(RefreshFailure{"profile", "профиль среды не прочитан: " + db::to_string(row.error())});
    if (!*row) co_return std::unexpected(RefreshFailure{"profile", "профиль среды не настроен — список баз некуда записывать"});
    // Hands out a copy; the lock goes with this frame, so other users of the database are not held
    // up during the probing.
    co_return (*row)->extra;
  }

  asio::awaitable<Outcomes> probe_cluster(const RunInput& input, const Value& extra) const {
    std::optional<std::string> rac_path;
    if (std::string text = trimmed_text(extra, "rac_path"); !text.empty()) rac_path = std::move(text);
    else rac_path = rac_lookup();
    // The phases get the discarding store and not the real one, so a refresh cannot change saved
    // passwords while it probes.
    const autodetect::phases::PhaseHandles handles{"refresh", probe, std::make_shared<DiscardedSecrets>()};
    const autodetect::PhaseList phases{
        std::make_shared<autodetect::phases::server::ClusterPhase>(handles, rac_path),
        std::make_shared<autodetect::phases::server::InfobasesPhase>(handles, rac_path, timer, infobase_list_phase(kPhaseLimit, extra)),
        std::make_shared<autodetect::phases::server::OsPhase>(handles),
        std::make_shared<autodetect::phases::sources::PathsPhase>(handles),
    };
    const auto table = autodetect::new_phase_table(phases, kPhaseLimit, timer);
    auto ledger = std::make_shared<autodetect::SecretLedger>();
    // The input is copied into shared ownership, which frees the phases from the lifetime of the
    // caller's reference. The cancel token is fresh and nothing here keeps a handle to trigger it.
    const autodetect::RunContext run{std::make_shared<const RunInput>(input), autodetect::CancelToken(), ledger};
    IgnoredProgress progress;
    Outcomes outcomes = co_await autodetect::run_waves(table, run, progress);
    // Comes after the waves have ended, because the phases share this ledger through the run until
    // then.
    ledger->close_and_sweep();
    co_return outcomes;
  }

  // Under one hold of the lock: re-read, merge, check, write.
  asio::awaitable<Refreshed<Written>> rewrite(const Value& fresh, const std::vector<EventlogEntry>& dirs, const Outcomes& outcomes) const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    // Reads again instead of using the extra from before the probing: settings saved in the
    // meantime would be overwritten by the older copy.
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(RefreshFailure{"profile", "список баз не записался: " + db::to_string(row.error())});
    if (!*row) co_return std::unexpected(RefreshFailure{"profile", "список баз не записался: profile not initialized"});
    // All fields are taken over and written back, so the write alters the infobase list and leaves
    // the rest of the profile as read.
    db::profile::ProfileFields fields = (*row)->fields();
    // A copy on purpose: list_of refers into fields.extra, whose list is replaced below.
    const Value old = list_of(fields.extra);
    // An empty answer is more likely a cluster fault than a user who removed
    // every infobase, and the merge would lose their settings and passwords.
    if (fresh.empty() && !old.empty()) {
      co_return std::unexpected(RefreshFailure{"infobases", "кластер не вернул ни одной базы — список в профиле оставлен как был"});
    }
    Value merged = merge_entries(fresh, old, dirs);
    // Everything derived from merged is computed here, before it is moved into the profile;
    // afterwards it must not be read.
    Written written{fields.tenant_id, Value(), dropped_entries(old, merged), merged.size(), with_journal(merged)};
    // Checked before anything is written, so a refusal leaves the stored list as it was.
    if (auto refused = check_journals(outcomes, written.count, written.with_journal)) co_return std::unexpected(*std::move(refused));
    // Setting a member by key throws on an array or a plain value, so an extra that is no object
    // is replaced by an empty object first.
    if (!fields.extra.is_object()) fields.extra = Value::object();
    fields.extra["infobases"] = std::move(merged);
    const auto stored = db::profile::upsert_profile(lock.connection(), *stamp.clock, fields);
    if (!stored) co_return std::unexpected(RefreshFailure{"profile", "список баз не записался: " + db::to_string(stored.error())});
    // For the log only: any state other than "committed", a missing one included, is reported as
    // draft.
    const std::string state = trimmed_text(stored->extra, "commit_state") == "committed" ? "committed" : "draft";
    log::info("qel_exec_core::profile_mcp", "profile infobases list rewritten",
              {{"tenant_id", written.tenant_id}, {"count", static_cast<std::uint64_t>(written.count)}, {"commit_state", state}});
    written.extra = stored->extra;
    co_return written;
  }

  // Own records the written list no longer uses: of infobases that left it,
  // and the DBMS pair of one whose cluster names another DBMS server.
  asio::awaitable<void> drop_unused_records(const std::string& trace_id, const Value& old_extra, const Written& written) const {
    for (const Value& entry : written.dropped) {
      const std::string id = trimmed_text(entry, "id");
      const infobase_admin::OwnAdminContext admin{db, secrets, registry, trace_id, written.tenant_id, id};
      if (const auto it = entry.find("infobase_password_alias"); it != entry.end() && it->is_string()) {
        // Copied out of the entry, so that the text passed to the coroutine does not hang on the
        // JSON value.
        const std::string alias = it->get<std::string>();
        co_await infobase_admin::drop_own_admin_secret(admin, alias);
      }
      co_await drop_own_db(trace_id, written.tenant_id, id, entry);
    }
    for (const Value& entry : list_of(written.extra)) {
      // An entry that still has an alias keeps its record. What remains are entries without one,
      // whose earlier form may have named an own record: if "db_password_alias" was there before
      // and the merge left it out, that record is dropped.
      if (entry.contains("db_password_alias")) continue;
      const std::string id = trimmed_text(entry, "id");
      // Looks in the profile as it was before the probing, since the written list no longer tells
      // which record was used. An infobase new to the list has no earlier entry and is skipped.
      const Value* before = qel_exec_core::profile_mcp::find_infobase(old_extra, id);
      if (before != nullptr) co_await drop_own_db(trace_id, written.tenant_id, id, *before);
    }
  }

  asio::awaitable<void> drop_own_db(const std::string& trace_id, const std::string& tenant_id, const std::string& id, const Value& entry) const {
    const auto own = infobase_db::own_db_alias(tenant_id, id, entry);
    // An entry without an alias, or with one that is not this infobase's own record, is left
    // alone; a shared record is therefore never dropped from here.
    if (!own) co_return;
    // Named: g++ 12 destroys a temporary bound in a co_await expression twice.
    const infobase_db::OwnContext context{db, secrets, registry, trace_id, id};
    co_await infobase_db::drop_own_secret(context, *own);
  }

  // The cluster's word on each infobase administrator, unless a direct
  // check of the same account on a Windows server said more.
  asio::awaitable<void> record_admin_checks(const Value& fresh, const RunInput& input, const Value& extra) const {
    // Held through the whole loop, as the listing and each recorded result use the same
    // connection.
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    std::vector<access_status::AccessCheck> rows;
    const bool windows = access_status::windows_server(extra);
    // On other servers rows stays empty, so nothing counts as settled and the cluster's word is
    // recorded each time. A failed listing has the same effect and is only logged.
    if (windows) {
      auto listed = db::access_checks::list(lock.connection());
      if (listed) rows = *std::move(listed);
      else log::warn(kIpcTarget, "итоги проверки COM не прочитаны", {{"error", db::to_string(listed.error())}});
    }
    for (const Value& element : fresh) {
      const auto check = element.is_object() ? element.find("admin_check") : element.end();
      // Tests for an object before touching the iterator. Infobases the cluster gave no check
      // result for keep their earlier records.
      if (!element.is_object() || check == element.end() || !check->is_object()) continue;
      const auto state_member = check->find("state");
      const std::string state_text = state_member != check->end() && state_member->is_string() ? state_member->get<std::string>() : "";
      std::optional<AccessState> state;
      if (state_text == "ok") state = AccessState::Ok;
      if (state_text == "no_rights") state = AccessState::NoRights;
      if (state_text == "login_failed") state = AccessState::LoginFailed;
      // A state text other than the three above is passed over and not recorded as a failure.
      if (!state) continue;
      const std::string id = trimmed_text(element, "id");
      // An infobase with its own administrator was checked under that login, the others under the
      // shared one. The ids are compared without regard to ASCII case, as they may be spelled
      // differently in the two sources.
      const auto own = std::ranges::find_if(input.infobase_admins, [&](const autodetect::InfobaseCredential& c) {
        return autodetect::phases::equals_ignoring_ascii_case(c.infobase_key, id);
      });
      const bool is_own = own != input.infobase_admins.end();
      const std::string user = is_own ? own->login : autodetect::login_of(input.infobase_admin);
      const access_status::AccountRef account{user.empty() ? std::nullopt : std::optional(user), is_own, !is_own && windows};
      // A direct check counts only for the same infobase, the same login and the same kind of
      // account, and never with an empty login. A direct Ok outweighs anything from the cluster; a
      // direct LoginFailed outweighs all but Ok. So LoginFailed stays against "no_rights" but
      // gives way to "ok", and a direct NoRights is always replaced.
      const bool settled = std::ranges::any_of(rows, [&](const access_status::AccessCheck& row) {
        return row.role == AccessRole::InfobaseAdmin && row.source == access_status::AccessCheckSource::Check &&
               autodetect::phases::equals_ignoring_ascii_case(row.infobase_id, id) && row.own == is_own && !user.empty() &&
               row.account == user && (row.state == AccessState::Ok || (row.state == AccessState::LoginFailed && *state != AccessState::Ok));
      });
      if (settled) continue;
      const auto detail = check->find("detail");
      access_status::record_result(lock.connection(), *stamp.clock,
                                   {id, AccessRole::InfobaseAdmin, *state, access_status::AccessCheckSource::Collection,
                                    detail != check->end() && detail->is_string() ? std::optional(detail->get<std::string>()) : std::nullopt,
                                    account});
    }
  }

  asio::awaitable<Refreshed<RefreshOutcome>> rewrite_infobases(const std::string& trace_id) const {
    const auto extra = co_await read_extra();
    if (!extra) co_return std::unexpected(extra.error());
    // Without the store there are no passwords to log in to the cluster with, so the run ends
    // before any probing.
    if (!secrets) co_return std::unexpected(RefreshFailure{"profile", "хранилище паролей не читается — доступы к кластеру взять неоткуда"});
    const auto input = connection_settings(*extra, *secrets);
    if (!input) co_return std::unexpected(input.error());
    const Outcomes outcomes = co_await probe_cluster(*input, *extra);
    // The flag tells the check whether a cluster administrator's login was supplied for this run.
    const auto fresh = check_cluster_and_list(outcomes, !autodetect::login_of(input->cluster_admin).empty());
    if (!fresh) co_return std::unexpected(fresh.error());
    std::vector<EventlogEntry> dirs;
    // Missing journal folders do not stop the refresh: dirs stays empty and the merge goes on
    // without them.
    if (const auto paths = outcomes.find(PhaseId::T5); paths != outcomes.end()) {
      if (const auto found = paths->second.fields.find("eventlog_dirs"); found != paths->second.fields.end()) {
        dirs = autodetect::phases::collect_entries(found->second);
      }
    }
    const auto written = co_await rewrite(*fresh, dirs, outcomes);
    if (!written) co_return std::unexpected(written.error());
    // From here on the list is stored. Both steps return nothing, so trouble in them is not
    // reported as a failed refresh.
    co_await drop_unused_records(trace_id, *extra, *written);
    co_await record_admin_checks(*fresh, *input, written->extra);
    // The note on administrators uses the extra read at the start, the same one the input was
    // built from, so the two agree.
    co_return RefreshOutcome{written->count, written->with_journal,
                             join_notes(no_details_note(outcomes), admins_without_password_note(*extra, *input))};
  }

  // The envelope is taken by value, which keeps it in the coroutine frame until the reply is built
  // from it after the awaits.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // A steady clock, so a change of the system time during a long probe does not distort the
    // duration.
    const auto started = stamp.clock->steady_now();
    const std::string trace_id = request.trace_id.to_string();
    const auto refreshed = co_await rewrite_infobases(trace_id);
    const std::uint64_t duration_ms = whole_ms(stamp.clock->steady_now() - started);
    if (!refreshed) {
      log::warn(kIpcTarget, "profile.refresh_infobases: список баз не обновлён",
                {{"trace_id", trace_id}, {"step", refreshed.error().step}, {"detail", refreshed.error().detail}, {"duration_ms", duration_ms}});
      // The failed step goes to the log only; the caller gets the detail text and zero counts,
      // whatever the old list still holds.
      co_return stamp.result(request, Value{{"updated", false}, {"count", 0}, {"with_journal", 0}, {"detail", refreshed.error().detail}});
    }
    log::info(kIpcTarget, "profile.refresh_infobases: список баз записан",
              {{"trace_id", trace_id},
               {"count", static_cast<std::uint64_t>(refreshed->count)},
               {"with_journal", static_cast<std::uint64_t>(refreshed->with_journal)},
               {"detail", refreshed->details.value_or("")},
               {"duration_ms", duration_ms}});
    co_return stamp.result(request, Value{{"updated", true},
                                          {"count", refreshed->count},
                                          {"with_journal", refreshed->with_journal},
                                          {"detail", refreshed->details ? Value(*refreshed->details) : Value()}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  // The initialisers follow the order of the fields in Body, so a new field must be added at the
  // same place in both.
  Body body{context.db, context.secrets, context.launcher.registry, probes::make(context, kProbeCall), context.launcher.timer,
            [] { return autodetect::find_rac(); }, stamp};
  return {{"qel/profile.refresh_infobases", make_handler(std::move(body))}};
}

}  // namespace qel_executor::commands::infobases
