// The checklist's four cards, built from the profile, the journals, the
// technological-log marks of the metrics store and the two probes.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/setup/needs.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/advisory.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_executor/setup/cards.hpp"
#include "qel_executor/setup/catalogue.hpp"
#include "qel_executor/setup/service_user.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::setup {
namespace {

namespace log = qel_observability;
namespace hs = qel_exec_history::history_status;
namespace cards = qel_executor::setup::cards;
namespace db = qel_exec_core::db;
using hs::CardState;
using Profile = std::variant<Value, std::string>;  // extra, or why there is none

constexpr std::string_view kTarget = "qel::setup";
// The technological-log card begins with this text and keeps it unless the store is open and its
// marks could be read.
constexpr std::string_view kNoStore = "Хранилище рядов не открыто — узнать, включён ли журнал, негде.";
// Shared by the service-user and export cards: windows_bases returns it in place of a list when
// the profile's server does not pass as a Windows one.
constexpr std::string_view kWindowsOnly = "Внешнее соединение 1С доступно только на Windows-сервере 1d-er.";

// The table is indexed by the enumerator's numeric value, so its order must follow that of
// CardState. A new or moved state needs the same change here, or cards would go out under another
// state's name.
std::string_view state_text(CardState state) {
  static constexpr std::string_view kTexts[] = {"enabled", "needs_enable", "unavailable", "declined"};
  return kTexts[static_cast<std::size_t>(state)];
}

// Wall-clock seconds since the epoch, the unit request_retry writes its mark in, so marks and
// export times can be subtracted from it directly. Durations for the log use steady_now instead.
std::int64_t now_seconds(const NeedsDeps& deps) {
  return std::chrono::duration_cast<std::chrono::seconds>(deps.clock->now().time_since_epoch()).count();
}

// Gives either the profile's `extra` or a sentence for the user. A failed read and a missing row
// get different sentences; the per-base cards show whichever it is as their message instead of a
// list.
asio::awaitable<Profile> read_profile(const NeedsDeps& deps) {
  auto guard = co_await deps.db->lock();
  auto row = db::profile::load_profile(guard.connection());
  if (!row) {
    log::warn(kTarget, "setup.needs: profile not read", {{"error", db::to_string(row.error())}});
    co_return std::string("Настройки подключения не прочитались.");
  }
  if (!*row) co_return std::string("Подключение ещё не настроено — сначала пройдите мастер.");
  co_return (*row)->extra;
}

// With a target it reads the newest decision for that infobase, without one the newest for the
// capability. A failed read is logged and then looks like no decision, so the cards are still
// built. The capability and target are views, so the caller must keep their text alive until the
// await is over.
asio::awaitable<std::optional<db::advisory::AdvisoryRecord>> latest_decision(const NeedsDeps& deps, std::string_view capability,
                                                                             std::optional<std::string_view> target) {
  auto guard = co_await deps.db->lock();
  auto row = target ? db::advisory::latest_for_target(guard.connection(), capability, *target)
                    : db::advisory::latest(guard.connection(), capability);
  if (!row) {
    log::warn(kTarget, "setup.needs: advisory not read", {{"error", db::to_string(row.error())}});
    co_return std::nullopt;
  }
  co_return std::move(*row);
}

// Asks without a target, so a refusal counts for the whole card. The newest record decides: a
// later decision of another kind ends the deferral.
asio::awaitable<bool> deferred(const NeedsDeps& deps, std::string_view capability) {
  auto reading = latest_decision(deps, capability, std::nullopt);
  const auto latest = co_await std::move(reading);
  co_return latest && latest->decision == db::advisory::AdvisoryDecision::Declined;
}

// The id must be one the step catalogue knows, because the title is taken straight from the entry
// found.
Value card_json(std::string_view id, const cards::PerBaseCard& card, std::vector<std::string> step_ids, Value bases) {
  Value out{{"id", id},
            {"title", std::string(qel_executor::setup::find_setup_step(id)->title)},
            {"state", state_text(card.state)},
            {"summary", card.text},
            {"step_ids", std::move(step_ids)},
            {"bases", std::move(bases)}};
  // Written when true and left out otherwise, so a reader has to take a missing key as false.
  if (card.can_collect_bases) out["can_collect_bases"] = true;
  return out;
}

// Each row has the same keys whichever card it belongs to. The two database fields start as null,
// and query_store_card fills them in afterwards; the other cards leave them so.
Value base_json(std::string_view id, std::string_view name, CardState state, std::string_view summary,
                std::optional<std::string_view> step) {
  return Value{{"id", id},
               {"name", name},
               {"state", state_text(state)},
               {"summary", summary},
               {"step_id", step ? Value(std::string(*step)) : Value(nullptr)},
               {"db_name", nullptr},
               {"db_server", nullptr}};
}

// Keeps the order of first appearance and drops repeats and empty steps: rows with steps A, A,
// none, B leave A, B.
void add_step(std::vector<std::string>& ids, std::optional<std::string_view> step) {
  if (step && std::ranges::find(ids, *step) == ids.end()) ids.emplace_back(*step);
}

// The per-base card from its rows; a list message gives a card without rows.
asio::awaitable<Value> per_base(const NeedsDeps& deps, std::string_view id,
                                std::variant<std::vector<cards::BaseItem>, std::string> items, Value bases,
                                std::vector<std::string> step_ids) {
  auto asking = deferred(deps, id);
  // The refusal is read before the card is worked out, because per_base_card takes it as an input
  // next to the items.
  const bool defer = co_await std::move(asking);
  const auto card = cards::per_base_card(items, defer);
  // The steps and rows handed in are dropped here, so a message never comes with a list beside it.
  if (std::holds_alternative<std::string>(items)) co_return card_json(id, card, {}, Value::array());
  co_return card_json(id, card, std::move(step_ids), std::move(bases));
}


// Unlike the other cards this one has no rows per infobase: it is worked out from marks in the
// metrics store. It starts as unavailable and changes only once every mark and the refreshing
// check have been read. The profile serves just for the log directory, so a profile that did not
// load does not alter the state.
asio::awaitable<Value> techlog_card(const NeedsDeps& deps, const Profile& profile) {
  cards::PerBaseCard card;
  card.state = CardState::Unavailable;
  card.text = std::string(kNoStore);
  std::vector<std::string> step_ids;
  bool checking = false;
  if (deps.metrics) {
    // Held for the whole block so the marks are read as one set, with no writer that takes the
    // same mutex in between. The block has no co_await: a coroutine may resume on another thread,
    // and a std::mutex must be released by the thread that locked it. The refusal is therefore
    // looked up after the block.
    std::lock_guard lock(deps.metrics->mutex);
    auto& store = deps.metrics->store;
    const std::int64_t now = now_seconds(deps);
    const char* keys[] = {"techlog.index.retry_requested", "techlog.index.round_since", "techlog.history.status",
                          "techlog.index.status",          "techlog.index.error",      "techlog.index.covered_until",
                          "techlog.index.refreshing_since", "techlog.history.checked_at", "techlog.setup.verified_at",
                          "techlog.logcfg.events"};
    std::map<std::string, std::optional<std::string>> values;
    bool read = true;
    // A mark that is absent is stored as an empty optional and is normal; one that could not be
    // read clears `read`. The map is used only while `read` holds, so each key looked up below has
    // an entry.
    for (const char* key : keys) {
      auto value = cards::read_techlog_meta(store, key);
      if (std::holds_alternative<cards::NotRead>(value)) read = false;
      else values[key] = std::get<std::optional<std::string>>(value);
    }
    // Not asked once a mark has failed; NotRead stands in, and the condition below then leaves the
    // card as it started.
    const auto refreshing = read ? cards::index_refreshing(store, now) : std::variant<bool, cards::NotRead>(cards::NotRead{});
    if (read && std::holds_alternative<bool>(refreshing)) {
      const auto retry = cards::meta_time(values["techlog.index.retry_requested"]);
      const auto round = cards::meta_time(values["techlog.index.round_since"]);
      const bool is_refreshing = std::get<bool>(refreshing);
      // A round counts as recent for less than an hour: at 3599 seconds it does, at 3600 it no
      // longer does.
      const bool round_recent = round && now - *round < 3600;
      // A retry counts as under way for its first 61 seconds even if nothing has picked it up.
      // After that it needs a refresh in progress or a recent round. With a retry 300 seconds old
      // and a round begun 200 seconds ago the flag is true; with the same retry and no round or
      // refresh it is false. A recent round without a retry does not set it.
      checking = (retry && now - *retry < 61) || is_refreshing || (retry && round_recent);
      // The times are whole seconds, so `> 60` is the exact opposite of `< 61` above, and the
      // timeout text cannot appear while `checking` is true. Change both limits together. The
      // state stays unavailable here and no step is added.
      if (retry && now - *retry > 60 && !is_refreshing && !round_recent) {
        card.text = std::string(cards::recheck_timeout_text());
      } else {
        // Marks go in as optional times, so the status code can tell a mark that was not set from
        // an old one. A store without a configured offset is treated as UTC.
        hs::TechlogSourceState state{
            .refreshing_since = cards::meta_time(values["techlog.index.refreshing_since"]),
            .covered_until = cards::meta_time(values["techlog.index.covered_until"]),
            .checked_at = cards::meta_time(values["techlog.history.checked_at"]),
            .verified_at = cards::meta_time(values["techlog.setup.verified_at"]),
            .history_status = values["techlog.history.status"],
            .index_status = values["techlog.index.status"],
            .index_error = values["techlog.index.error"],
            .utc_offset_s = store.config().utc_offset_s.value_or(0),
        };
        // Uses the same `now` as the checks above, so the age shown agrees with the branch that
        // was chosen.
        if (state.refreshing_since) state.refreshing_for = now - *state.refreshing_since;
        const auto& events_text = values["techlog.logcfg.events"];
        const auto events = events_text ? cards::logcfg_events(*events_text) : std::nullopt;
        // The state of the index and history is judged first, and the logged events then refine
        // that result. Without an events mark the second call gets an empty optional.
        auto status = hs::techlog_events_text(hs::techlog_check_text(state), events);
        card.state = status.state;
        card.text = status.text;
        add_step(step_ids, status.step);
      }
    }
  }
  // Only a card that asks for something can be put off; an enabled or unavailable one keeps its
  // state whatever was decided. The steps stay in place, as the text promises that the
  // instructions still open.
  if (card.state == CardState::NeedsEnable) {
    auto asking = deferred(deps, "techlog");
    if (co_await std::move(asking)) {
      card.state = CardState::Declined;
      card.text = "Отложено по вашему решению. Инструкция по-прежнему открывается здесь же.";
    }
  }
  Value out = card_json("techlog", card, std::move(step_ids), Value::array());
  std::optional<std::string> directory;
  // The directory is looked up even when the store is closed. It goes out as null if the profile
  // has no `extra` to read or names no directory.
  if (const auto* extra = std::get_if<Value>(&profile)) {
    if (auto dir = qel_exec_launcher::local_mcp_launcher::launch_spec::techlog_dir_from_extra(*extra)) directory = dir->dir;
  }
  out["techlog"] = Value{{"directory", directory ? Value(*directory) : Value(nullptr)}, {"checking", checking}};
  co_return out;
}

// A failed read gives an empty list, so the cards that look for a change treat each infobase as
// having none, and the reply's `changes` come out empty.
asio::awaitable<std::vector<qel_executor::setup::SetupChangeRow>> open_rows(const NeedsDeps& deps) {
  auto guard = co_await deps.db->lock();
  auto rows = db::setup_changes::list_open(guard.connection());
  if (!rows) {
    log::warn(kTarget, "setup.needs: changes not read", {{"error", db::to_string(rows.error())}});
    co_return std::vector<qel_executor::setup::SetupChangeRow>{};
  }
  co_return std::move(*rows);
}

// Whether the change's infobase is still in the profile with a name, its id
// in any ASCII letter case: a refresh rewrites ids in the cluster's spelling.
bool target_listed(const Value& extra, std::string_view target) {
  namespace profile_mcp = qel_exec_core::profile_mcp;
  // A profile without the list counts as not holding the target, so changes_json leaves the change
  // out.
  const auto list = extra.find("infobases");
  if (list == extra.end()) return false;
  const Value* entry = profile_mcp::find_entry_by_id(profile_mcp::entries_of(*list), target);
  if (entry == nullptr) return false;
  const auto name = entry->find("name");
  // An entry found by id is still not enough: its name has to be a string that infobase_label
  // accepts, otherwise the change counts as unlisted.
  return name != entry->end() && name->is_string() && qel_exec_history::infobase_label(name->get_ref<const std::string&>());
}

Value changes_json(const std::vector<qel_executor::setup::SetupChangeRow>& rows, const Profile& profile) {
  Value out = Value::array();
  for (const auto& row : rows) {
    const auto* extra = std::get_if<Value>(&profile);
    // A row is dropped only when it names an infobase and a profile that was read does not list
    // it. Changes without a target stay, and when the profile is missing or unreadable all of them
    // stay, as there is no list to check against.
    if (!row.target.empty() && extra && !target_listed(*extra, row.target)) continue;
    out.push_back(Value{{"id", row.id},
                        {"step_id", row.step_id},
                        {"target", row.target},
                        {"state", row.unknown ? "unknown" : "applied"},
                        {"applied_at", row.applied_at}});
  }
  return out;
}

// Settles each base in one of three ways: a settings note gives its status at once, a chat-only
// base is not probed, and the rest are probed together. The rows are built afterwards in the
// profile's order, whichever probe finished first.
asio::awaitable<Value> query_store_card(const NeedsDeps& deps, const Profile& profile) {
  if (const auto* message = std::get_if<std::string>(&profile)) {
    auto building = per_base(deps, "query_store", *message, Value::array(), {});
    co_return co_await std::move(building);
  }
  auto listed = cards::query_store_bases(std::get<Value>(profile));
  if (auto* message = std::get_if<std::string>(&listed)) {
    auto building = per_base(deps, "query_store", std::move(*message), Value::array(), {});
    co_return co_await std::move(building);
  }
  const auto start = deps.clock->steady_now();
  auto& bases = std::get<std::vector<cards::QueryStoreBase>>(listed);
  // Sized up front and filled by index, so it stays in step with `bases`. A chat-only base without
  // a note keeps the default status.
  std::vector<hs::SourceStatus> statuses(bases.size());
  using Op = decltype(asio::co_spawn(std::declval<asio::any_io_executor>(),
                                     std::declval<asio::awaitable<std::expected<QueryStoreStatus, ProbeFailure>>>(),
                                     asio::deferred));
  std::vector<Op> probes;
  // Maps a probe's position to its base. If bases 0 and 2 are probed and 1 has a note, this holds
  // 0, 2, and the second result goes to statuses[2].
  std::vector<std::size_t> probed;
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const auto& base = bases[i];
    if (const auto* note = std::get_if<cards::DbSettingsNote>(&base.check)) {
      statuses[i] = {note->text, std::nullopt, CardState::Unavailable};
    } else if (!base.chat_only) {
      // The deferred token only packs the operation up. The probes start when the group below is
      // awaited, and so run side by side instead of one after another.
      probes.push_back(asio::co_spawn(executor, deps.query_store->status(std::get<Value>(base.check)), asio::deferred));
      probed.push_back(i);
    }
  }
  // When notes and chat-only bases leave nothing to probe, the group is skipped and the rows are
  // built straight away.
  if (!probes.empty()) {
    // The group waits for all probes, so the slowest one sets the time. Errors and results are
    // indexed by launch order; `order` holds the completion order and is not needed.
    auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (std::size_t k = 0; k < probed.size(); ++k) {
      // This is an exception that escaped a probe, and it ends the whole request. An expected
      // failure arrives inside the result and affects just the row of its own base.
      if (errors[k]) std::rethrow_exception(errors[k]);
      const auto& result = results[k];
      if (result) {
        statuses[probed[k]] = hs::query_store_text(*result);
      } else {
        log::warn(kTarget, "setup.needs: query_store_status failed",
                  {{"code", result.error().code.value_or("-")}, {"message", result.error().message}});
        // The flag singles out an untrusted certificate, so that case can get a text of its own;
        // any other code or none passes false.
        statuses[probed[k]] = hs::db_login_text(result.error(), result.error().code == "QEL_E_CERT_UNTRUSTED");
      }
    }
  }
  cards::log_needs_step(start, deps.clock->steady_now(), bases.size(), "query store checked");
  std::vector<cards::BaseItem> items;
  Value rows = Value::array();
  std::vector<std::string> step_ids;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const auto& base = bases[i];
    const auto& status = statuses[i];
    items.push_back({base.chat_only, status.state, status.text});
    Value row = base_json(base.id, base.name, status.state, status.text, status.step);
    row["db_name"] = base.db_name ? Value(*base.db_name) : Value(nullptr);
    row["db_server"] = base.db_server ? Value(*base.db_server) : Value(nullptr);
    if (const auto* note = std::get_if<cards::DbSettingsNote>(&base.check)) {
      // These two keys are added only when true, next to the note's text, so a reader can tell
      // which setting is absent without parsing the summary.
      if (note->db_name_missing) row["db_name_missing"] = true;
      if (note->credentials) row["own_credentials_missing"] = true;
    }
    if (base.chat_only) row["chat_only"] = true;
    rows.push_back(std::move(row));
    // A step is offered at card level only for bases that are not chat-only, though the row itself
    // still carries its own step.
    if (!base.chat_only) add_step(step_ids, status.step);
  }
  auto building = per_base(deps, "query_store", std::move(items), std::move(rows), std::move(step_ids));
  co_return co_await std::move(building);
}

bool windows_server(const Value& extra) {
  return qel_executor::setup::service_user::require_windows_server(extra).has_value();
}

// The reportable bases of a Windows server, or why the card has none.
std::variant<std::vector<cards::ReportBase>, std::string> windows_bases(const Profile& profile) {
  // The order matters: without a profile there is no server to judge, so its message goes first
  // and the Windows check needs an `extra`.
  if (const auto* message = std::get_if<std::string>(&profile)) return *message;
  const Value& extra = std::get<Value>(profile);
  if (!windows_server(extra)) return std::string(kWindowsOnly);
  return cards::report_bases(extra);
}

// Gathers a set of flags for each infobase from the profile, the open changes and the newest
// decision, and lets service_user_text turn them into a state, a text and a step. Infobases are
// handled one at a time, each with its own database read.
asio::awaitable<Value> service_user_card(const NeedsDeps& deps, const Profile& profile,
                                         const std::vector<qel_executor::setup::SetupChangeRow>& open) {
  auto listed = windows_bases(profile);
  if (auto* message = std::get_if<std::string>(&listed)) {
    auto building = per_base(deps, "service_user", std::move(*message), Value::array(), {});
    co_return co_await std::move(building);
  }
  const auto start = deps.clock->steady_now();
  const bool uses = qel_executor::setup::service_user::uses_service_user_with_password(std::get<Value>(profile));
  std::vector<cards::BaseItem> items;
  Value rows = Value::array();
  std::vector<std::string> step_ids;
  for (const auto& base : std::get<std::vector<cards::ReportBase>>(listed)) {
    // Whether the profile uses the user is one fact for the whole profile, so it is worked out
    // once and each infobase starts from the same flag.
    hs::ServiceUserFacts facts = uses ? hs::kProfileUsesIt : 0;
    const auto change = cards::find_change_state(open, "service_user", base.id);
    // The change is coded as 0 for applied, 1 for open in any other state and 2 for no change.
    // export_card uses the same numbers for `configured`.
    facts |= hs::change_state(!change ? 2 : change->state == qel_executor::setup::ChangeState::Applied ? 0 : 1);
    auto reading = latest_decision(deps, "service_user", base.id);
    const auto decision = co_await std::move(reading);
    if (decision && decision->decision == db::advisory::AdvisoryDecision::Installed) facts |= hs::kInstalled;
    // Checked apart from the Installed flag, so a decision of any kind whose context holds
    // `verified` as false marks the check as failed.
    if (decision && qel_executor::setup::member(decision->context, "verified") == false) facts |= hs::kVerifyFailed;
    const auto status = hs::service_user_text(facts);
    items.push_back({false, status.state, status.text});
    rows.push_back(base_json(base.id, base.name, status.state, status.text, status.step));
    add_step(step_ids, status.step);
  }
  cards::log_needs_step(start, deps.clock->steady_now(), items.size(), "service user checked");
  auto building = per_base(deps, "service_user", std::move(items), std::move(rows), std::move(step_ids));
  co_return co_await std::move(building);
}

asio::awaitable<Value> export_card(const NeedsDeps& deps, const Profile& profile,
                                   const std::vector<qel_executor::setup::SetupChangeRow>& open) {
  // In seconds, two hours. The comparison below includes the limit: with now = 10000 an export at
  // 2800 is fresh and one at 2799 is not.
  constexpr std::int64_t kFreshFor = 7200;
  auto listed = windows_bases(profile);
  if (auto* message = std::get_if<std::string>(&listed)) {
    auto building = per_base(deps, "bsp_export", std::move(*message), Value::array(), {});
    co_return co_await std::move(building);
  }
  const auto start = deps.clock->steady_now();
  const std::int64_t now = now_seconds(deps);
  std::vector<cards::BaseItem> items;
  Value rows = Value::array();
  std::vector<std::string> step_ids;
  for (const auto& base : std::get<std::vector<cards::ReportBase>>(listed)) {
    // The label forms part of the key of the last export mark. Without one the probe goes by the
    // files in the folder alone.
    const auto label = qel_exec_history::infobase_label_of(std::get<Value>(profile), base.id);
    auto probing = deps.bsp_export->export_state(base.name, label ? std::optional(label->label) : std::nullopt);
    const auto state = co_await std::move(probing);
    std::optional<std::int64_t> newest = state.last_export;
    // Takes the latest of the stored mark and the times in the file names. A mark of 1000 with
    // files at 900 and 1500 gives 1500; with no mark the first file sets the start; with neither
    // it stays empty.
    for (const auto& file : state.files) newest = std::max(newest.value_or(file.name_time), file.name_time);
    // Freshness is 2 when no export is known, 0 within the limit and 1 beyond it. A time ahead of
    // the clock gives a negative age and counts as fresh.
    hs::BspExportFacts facts{.freshness = !newest ? 2 : now - *newest <= kFreshFor ? 0 : 1, .now = now};
    const auto change = cards::find_change_state(open, "bsp_export", base.id);
    facts.configured = !change ? 2 : change->state == qel_executor::setup::ChangeState::Applied ? 0 : 1;
    if (change) facts.set_up_at = change->applied_at;
    auto reading = latest_decision(deps, "bsp_export", base.id);
    const auto decision = co_await std::move(reading);
    facts.installed = decision && decision->decision == db::advisory::AdvisoryDecision::Installed;
    const auto status = hs::bsp_export_text(facts);
    items.push_back({false, status.state, status.text});
    rows.push_back(base_json(base.id, base.name, status.state, status.text, status.step));
    add_step(step_ids, status.step);
  }
  cards::log_needs_step(start, deps.clock->steady_now(), items.size(), "bsp export checked");
  auto building = per_base(deps, "bsp_export", std::move(items), std::move(rows), std::move(step_ids));
  co_return co_await std::move(building);
}

// The whole catalogue goes out with each reply, also when only the technological-log card was
// asked for.
Value steps_json() {
  Value out = Value::array();
  for (const auto& step : qel_executor::setup::setup_steps()) out.push_back(qel_executor::setup::step_window_form(step));
  return out;
}

}  // namespace

// Reads the open changes and the profile once and hands the same values to the cards and to
// changes_json, so they agree within one reply. Each journal or profile read takes the database
// lock for itself and lets it go before the probes run. The cards hold references to these locals,
// so each one is awaited here before the function returns. They are built in turn, and their order
// in `items` is fixed.
asio::awaitable<Value> build_needs(const NeedsDeps& deps, bool techlog_only) {
  auto rows_reading = open_rows(deps);
  const auto rows = co_await std::move(rows_reading);
  auto profile_reading = read_profile(deps);
  const Profile profile = co_await std::move(profile_reading);
  Value items = Value::array();
  auto techlog = techlog_card(deps, profile);
  items.push_back(co_await std::move(techlog));
  if (!techlog_only) {
    auto query_store = query_store_card(deps, profile);
    items.push_back(co_await std::move(query_store));
    auto service_user = service_user_card(deps, profile, rows);
    items.push_back(co_await std::move(service_user));
    auto bsp_export = export_card(deps, profile, rows);
    items.push_back(co_await std::move(bsp_export));
  }
  co_return Value{{"items", std::move(items)}, {"steps", steps_json()}, {"changes", changes_json(rows, profile)}};
}

}  // namespace qel_executor::commands::setup

#pragma GCC diagnostic pop
