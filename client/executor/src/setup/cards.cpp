/*
 * Turns profile settings, per-base check results and metrics store records into the states and
 * Russian texts of the setup cards. The two base lists start from the same scan of `infobases` and
 * give either a non-empty list or a message for the user. per_base_card accepts that same kind of
 * either-or value and reduces the items to one state, one text and the distinct remarks. The
 * techlog readers keep a failed read apart from an absent record, and log what they could not read
 * or parse. The functions share no mutable state.
 */
#include "qel_executor/setup/cards.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::setup::cards {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::setup";

template <class Range, class T>
bool holds(const Range& range, const T& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

std::string_view trimmed_text(const Value& value) {
  return value.is_string() ? qel_base::unicode::trim(value.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

namespace {

namespace launch_spec = qel_exec_launcher::local_mcp_launcher::launch_spec;

// `entry` points into the settings passed to listed_bases, so a Listed must not outlive them or
// survive a change to their list.
struct Listed {
  const Value* entry;
  std::string id;
  std::string name;
};

// The objects of `infobases` with an id, in order; the message without a list.
std::variant<std::vector<Listed>, std::string> listed_bases(const Value& settings) {
  const Value& list = member(settings, "infobases");
  // Only a missing or malformed list gives this message. An empty array gives an empty vector,
  // which the callers turn into kNoReportBases.
  if (!list.is_array()) return std::string(kNoBaseList);
  std::vector<Listed> bases;
  for (const Value& entry : list) {
    const std::string_view id = trimmed_text(member(entry, "id"));
    // An entry without an id is skipped silently. One without a name stays and shows its id
    // instead.
    if (id.empty()) continue;
    const std::string_view name = trimmed_text(member(entry, "name"));
    bases.push_back({&entry, std::string(id), std::string(name.empty() ? id : name)});
  }
  return bases;
}

// Blank and whitespace-only text becomes nullopt, which lets callers fall back to the profile's
// common value with a simple test.
std::optional<std::string> present_text(const Value& value) {
  const std::string_view text = trimmed_text(value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// One alias is enough, so a half-filled pair still goes through resolution, where the gap can be
// reported instead of being overlooked.
bool has_own_alias(const Value& entry) {
  return present_text(member(entry, "db_user_alias")) || present_text(member(entry, "db_password_alias"));
}

// std::get relies on db_settings_text returning nullopt for the Settings alternative alone. With
// any other alternative there, it would throw bad_variant_access.
std::variant<Value, DbSettingsNote> resolved_check(std::string_view mcp_id, const Value& settings, const Value& entry) {
  auto outcome = launch_spec::infobase_db_settings(mcp_id, settings, entry);
  if (auto note = db_settings_text(outcome)) return *note;
  return std::move(std::get<launch_spec::InfobaseDbOutcome::Settings>(outcome.value).settings);
}

DbSettingsNote incomplete_note(std::string_view server) {
  return {fmt::format("{} на сервере {}", "неполные собственные учётные данные СУБД", server), false, true};
}

// An infobase left out of the reports is listed only with database settings
// of its own, and is never checked.
std::optional<std::variant<Value, DbSettingsNote>> chat_only_check(const Value& settings, const Value& entry) {
  // Resolution runs here only to bring out a problem. Settings that resolve well are replaced by a
  // note, so the base is shown but its settings are not handed on for a check.
  if (has_own_alias(entry)) {
    auto resolved = resolved_check(launch_spec::db_mcp_id(settings, entry), settings, entry);
    if (std::holds_alternative<DbSettingsNote>(resolved)) return resolved;
    return DbSettingsNote{"свои учётные данные СУБД заданы"};
  }
  // nullopt drops the base from the list. A base with its own database but no alias stays, with
  // the note on incomplete credentials.
  if (!launch_spec::infobase_has_own_db(settings, entry)) return std::nullopt;
  const auto endpoint = launch_spec::common_db_endpoint(settings, entry);
  return incomplete_note(endpoint ? endpoint->server : std::string());
}

std::variant<Value, DbSettingsNote> reported_check(const Value& settings, const Value& entry) {
  // The base's own `dbms` wins. The profile's kind is used only when that text is blank; an
  // unrecognised text does not fall back and ends as an unknown kind.
  auto dbms = present_text(member(entry, "dbms"));
  if (!dbms) dbms = present_text(member(settings, "dbms_kind"));
  const auto kind = dbms ? qel_exec_core::db::dbms_kind_from_text(*dbms) : std::nullopt;
  // An empty optional compares unequal to a value, so an unknown kind passes this test and is
  // caught by the next one.
  if (kind == qel_exec_core::db::DbmsKind::Postgres) {
    return DbSettingsNote{"хранилище запросов есть только у SQL Server, а эта база — на PostgreSQL"};
  }
  if (!kind) return DbSettingsNote{"вид СУБД этой базы не известен"};
  return resolved_check("1c-db-mssql", settings, entry);
}

}  // namespace

std::variant<std::vector<ReportBase>, std::string> report_bases(const Value& settings) {
  auto listed = listed_bases(settings);
  if (auto* message = std::get_if<std::string>(&listed)) return std::move(*message);
  std::vector<ReportBase> bases;
  for (auto& base : std::get<std::vector<Listed>>(listed)) {
    // Only an explicit false leaves a base out; one without the `in_reports` field takes part in
    // the reports.
    if (member(*base.entry, "in_reports") == false) continue;
    bases.push_back({std::move(base.id), std::move(base.name)});
  }
  if (bases.empty()) return std::string(kNoReportBases);
  return bases;
}

std::variant<std::vector<QueryStoreBase>, std::string> query_store_bases(const Value& settings) {
  auto listed = listed_bases(settings);
  if (auto* message = std::get_if<std::string>(&listed)) return std::move(*message);
  std::vector<QueryStoreBase> bases;
  for (auto& base : std::get<std::vector<Listed>>(listed)) {
    // The reference goes to the settings, not to `base`, so it stays usable after the id and name
    // are moved out below.
    const Value& entry = *base.entry;
    const bool chat_only = member(entry, "in_reports") == false;
    // Bases outside the reports are not simply dropped as in report_bases: they stay if they have
    // database settings of their own. An empty check means skip.
    std::optional<std::variant<Value, DbSettingsNote>> check =
        chat_only ? chat_only_check(settings, entry) : reported_check(settings, entry);
    if (!check) continue;
    // The server shown is the base's own or else the profile's common host. It is chosen apart
    // from the check, so it can be present even when the check holds a note.
    auto server = present_text(member(entry, "db_server"));
    if (!server) server = present_text(member(settings, "db_host"));
    bases.push_back(QueryStoreBase{
        .id = std::move(base.id),
        .name = std::move(base.name),
        .db_name = present_text(member(entry, "db_name")),
        .db_server = std::move(server),
        .own_endpoint = launch_spec::infobase_has_own_db(settings, entry),
        .chat_only = chat_only,
        .check = std::move(*check),
    });
  }
  if (bases.empty()) return std::string(kNoReportBases);
  return bases;
}

std::optional<DbSettingsNote> db_settings_text(const launch_spec::InfobaseDbOutcome& outcome) {
  using O = launch_spec::InfobaseDbOutcome;
  return std::visit(
      [](const auto& value) -> std::optional<DbSettingsNote> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, O::NoOwnDb>) {
          return DbSettingsNote{"имя базы данных не известно", true, false};
        } else if constexpr (std::is_same_v<T, O::NoServer>) {
          return DbSettingsNote{"не задан сервер СУБД, и общего сервера в профиле нет"};
        } else if constexpr (std::is_same_v<T, O::PortNotInteger>) {
          return DbSettingsNote{"порт СУБД базы задан не целым числом"};
        } else if constexpr (std::is_same_v<T, O::IncompleteOwnCredentials>) {
          return incomplete_note(value.server);
        } else if constexpr (std::is_same_v<T, O::Refused>) {
          return DbSettingsNote{
              fmt::format("{}, а {} — задайте их в полях ниже", value.reason, "своих учётных данных у базы нет"), false,
              true};
        } else {
          // An alternative not named above lands here and reads as success. A new kind of failure
          // needs its own branch, or resolved_check will try to take settings from it.
          return std::nullopt;
        }
      },
      outcome.value);
}

void log_needs_step(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now,
                    std::size_t bases, std::string_view message) {
  // If `now` is earlier than `start`, the duration is logged as zero, not as a negative number.
  const auto elapsed = now > start ? now - start : std::chrono::steady_clock::duration::zero();
  log::info(kTarget, "setup.needs: " + std::string(message),
            {{"bases", bases},
             {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}});
}

BasesState bases_state(const std::vector<BaseItem>& items) {
  // Items marked `not_counted` affect neither the text nor the state, though distinct_texts still
  // takes their remarks.
  std::vector<CardState> counted;
  for (const auto& item : items) {
    if (!item.not_counted) counted.push_back(item.state);
  }
  if (counted.empty()) return {std::string(kNoReportBases), CardState::Unavailable};
  // One base that needs enabling outweighs the others: Enabled with NeedsEnable gives NeedsEnable,
  // and Enabled with Unavailable gives Enabled. Unavailable remains only when neither of the first
  // two occurs.
  CardState state = CardState::Unavailable;
  if (holds(counted, CardState::NeedsEnable)) {
    state = CardState::NeedsEnable;
  } else if (holds(counted, CardState::Enabled)) {
    state = CardState::Enabled;
  }
  return {qel_exec_history::history_status::bases_to_set_up(counted), state};
}

// Keeps the order of first appearance, so the same remark on several bases is shown once, where it
// first came up.
std::vector<std::string> distinct_texts(const std::vector<BaseItem>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (item.text && !holds(texts, *item.text)) texts.push_back(*item.text);
  }
  return texts;
}

PerBaseCard per_base_card(const std::variant<std::vector<BaseItem>, std::string>& bases, bool deferred) {
  PerBaseCard card;
  if (const auto* message = std::get_if<std::string>(&bases)) {
    card.text = *message;
    card.state = CardState::Unavailable;
  } else {
    card.items = std::get<std::vector<BaseItem>>(bases);
    auto [text, state] = bases_state(card.items);
    card.text = std::move(text);
    card.state = state;
    card.texts = distinct_texts(card.items);
    // Deferral replaces only NeedsEnable. A card that is already enabled or unavailable keeps its
    // state, and a declined one keeps its items and remarks.
    if (deferred && state == CardState::NeedsEnable) {
      card.state = CardState::Declined;
      card.text = "Отложено по вашему решению. Инструкция по-прежнему открывается здесь же.";
    }
  }
  // The case is recognised by the text itself. The message has to reach this point exactly as
  // kNoBaseList, since a reworded copy would turn the flag off.
  card.can_collect_bases = card.text == kNoBaseList;
  return card;
}

std::optional<std::int64_t> meta_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars does not accept a leading plus, so it is removed first: "+17" gives 17.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  // The whole text must be consumed, so "12x" is refused although 12 parses. "+-5" would read as
  // -5 once the plus is gone, hence the extra test on both signs. An absent value returned earlier
  // without a warning.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool whole = error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                     !(digits.starts_with('-') && text->starts_with('+'));
  if (!whole) {
    log::warn(kTarget, "setup.needs: techlog meta value is not a time",
              {{"value", *text}, {"error", error == std::errc::result_out_of_range ? "out of range" : "not a number"}});
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<std::string>> logcfg_events(std::string_view text) {
  const auto parsed = qel_base::json::parse(text);
  std::string error = parsed ? "not a list of texts" : parsed.error().text();
  if (parsed && parsed->is_array()) {
    std::vector<std::string> events;
    for (const auto& item : *parsed) {
      // Stopping at the first item that is not text leaves the sizes unequal, so the list is
      // refused whole rather than returned in part. An empty array has equal sizes and is a valid
      // empty list.
      if (!item.is_string()) break;
      events.push_back(item.get<std::string>());
    }
    if (events.size() == parsed->size()) return events;
  }
  log::warn(kTarget, "setup.needs: logcfg events record is not a list", {{"error", error}});
  return std::nullopt;
}

// Separates two kinds of nothing: NotRead means the store failed, while an empty optional inside
// the result means the key has no value.
MetaRead read_techlog_meta(qel_metrics_store::MetricsStore& store, std::string_view key) {
  auto value = store.meta_get(key);
  if (!value) {
    log::warn(kTarget, "setup.needs: techlog record not read", {{"key", key}, {"error", qel_metrics_store::to_string(value.error())}});
    return NotRead{};
  }
  return std::move(*value);
}

std::variant<bool, NotRead> index_refreshing(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  constexpr std::int64_t kRefreshWindow = 1920;
  const auto status = read_techlog_meta(store, "techlog.index.status");
  const auto since = read_techlog_meta(store, "techlog.index.refreshing_since");
  // One failed read makes the answer unknown. Returning false would claim that no refresh is
  // running, which was not established.
  if (std::holds_alternative<NotRead>(status) || std::holds_alternative<NotRead>(since)) return NotRead{};
  if (std::get<0>(status) != "refreshing") return false;
  const auto started = meta_time(std::get<0>(since));
  // A missing or unreadable start time counts as not refreshing, so a status without a usable time
  // can't keep the answer true indefinitely.
  if (!started) return false;
  std::int64_t elapsed = 0;
  // A far-off mark saturates rather than wrapping.
  if (__builtin_sub_overflow(now, *started, &elapsed)) elapsed = *started < 0 ? INT64_MAX : INT64_MIN;
  // The bound is strict: with `now` at 10000, a start of 8081 is still refreshing and 8080 is not.
  // A start later than `now` gives a negative difference and counts as refreshing.
  return elapsed < kRefreshWindow;
}

std::optional<FoundChange> find_change_state(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                             std::string_view target) {
  // The first matching row wins, so the order of `open` matters if a step has several rows for one
  // target. Targets are compared with same_id, steps by exact text.
  const auto row = std::ranges::find_if(
      open, [&](const auto& r) { return r.step_id == step_id && qel_exec_core::profile_mcp::same_id(r.target, target); });
  if (row == open.end()) return std::nullopt;
  // The state is set before the time is parsed, so a bad `applied_at` costs only the time: the
  // change is still found, and a warning is logged.
  FoundChange found{std::nullopt, state_of(*row)};
  const auto applied = qel_base::rfc3339::parse_time_point(row->applied_at);
  if (applied) {
    found.applied_at = std::chrono::duration_cast<std::chrono::seconds>(applied->time_since_epoch()).count();
  } else {
    log::warn(kTarget, "setup.needs: change applied_at not parsed",
              {{"step", step_id}, {"target", target}, {"applied_at", row->applied_at}, {"error", applied.error()}});
  }
  return found;
}

// Nothing here measures the minute that the text mentions; the caller decides when it has passed.
std::string_view recheck_timeout_text() {
  return "Сборщик не начал повторную проверку за минуту. Нажмите «Проверить снова». Если это повторится, "
         "перезапустите программу; непрерывную запись можно выключить и снова включить в карточке ниже.";
}

}  // namespace qel_executor::setup::cards
