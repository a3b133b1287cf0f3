// Readers of the checklist cards that need no store: the bases a card
// covers, the state of a per-base card, meta values and change states.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_exec_history/history_status.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_executor/setup/records.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::setup::cards {

using qel_exec_history::history_status::CardState;

inline constexpr std::string_view kNoBaseList =
    "Список баз не собран — нажмите «Собрать список баз» в этой карточке.";
inline constexpr std::string_view kNoReportBases = "Ни одна база не отмечена для отчётов.";

struct ReportBase {
  std::string id;
  std::string name;
  friend bool operator==(const ReportBase&, const ReportBase&) = default;
};

// The infobases reports cover, or the message why there are none.
std::variant<std::vector<ReportBase>, std::string> report_bases(const Value& settings);

// Why an infobase's database cannot be reached, as the card says it.
struct DbSettingsNote {
  std::string text;
  bool db_name_missing = false;
  bool credentials = false;  // incomplete own credentials, or none for another endpoint
  friend bool operator==(const DbSettingsNote&, const DbSettingsNote&) = default;
};

struct QueryStoreBase {
  std::string id;
  std::string name;
  std::optional<std::string> db_name;
  std::optional<std::string> db_server;
  bool own_endpoint = false;
  bool chat_only = false;
  // The settings of the `1c-db-mssql` check, or why nothing is checked.
  std::variant<Value, DbSettingsNote> check;
};

// The infobases the query-store card lists, or the message why there are none.
std::variant<std::vector<QueryStoreBase>, std::string> query_store_bases(const Value& settings);

// The note of a connection that could not be resolved; none for settings.
std::optional<DbSettingsNote> db_settings_text(
    const qel_exec_launcher::local_mcp_launcher::launch_spec::InfobaseDbOutcome& outcome);

// "setup.needs: " and the message, with the bases and the time since `start`.
void log_needs_step(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now,
                    std::size_t bases, std::string_view message);

struct BaseItem {
  bool not_counted = false;
  CardState state = CardState::Enabled;
  std::optional<std::string> text;
};

struct BasesState {
  std::string text;
  CardState state = CardState::Unavailable;
};

BasesState bases_state(const std::vector<BaseItem>& items);
std::vector<std::string> distinct_texts(const std::vector<BaseItem>& items);

struct PerBaseCard {
  std::string text;
  CardState state = CardState::Unavailable;
  std::vector<std::string> texts;
  bool can_collect_bases = false;
  std::vector<BaseItem> items;
};

// `bases`: the items, or the message of the base list.
PerBaseCard per_base_card(const std::variant<std::vector<BaseItem>, std::string>& bases, bool deferred);

// A signed decimal of 64 bits; none (logged) for anything else.
std::optional<std::int64_t> meta_time(const std::optional<std::string>& text);
// The JSON list of event names of `techlog.logcfg.events`.
std::optional<std::vector<std::string>> logcfg_events(std::string_view text);

// A meta value; none when absent; `NotRead` when the store failed (logged).
struct NotRead {};
using MetaRead = std::variant<std::optional<std::string>, NotRead>;
MetaRead read_techlog_meta(qel_metrics_store::MetricsStore& store, std::string_view key);

// The index is being rebuilt, by a mark younger than 1920 seconds.
std::variant<bool, NotRead> index_refreshing(qel_metrics_store::MetricsStore& store, std::int64_t now);

struct FoundChange {
  std::optional<std::int64_t> applied_at;
  ChangeState state = ChangeState::Applied;
};
std::optional<FoundChange> find_change_state(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                             std::string_view target);

std::string_view recheck_timeout_text();

}  // namespace qel_executor::setup::cards
