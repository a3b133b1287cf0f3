// Which series a query names: one exact match, else the rows a word or a
// group of words finds, dealt out in turns between their buckets.
#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "metrics_mcp/history.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/eventlog_history/bases.hpp"
#include "qel_executor/collector/overload/overload.hpp"

namespace qel_executor::metrics_mcp::history {
namespace {

using qel_metrics_store::SeriesRow;

constexpr std::size_t kShown = 8;

// The technological-log events in the order their buckets take turns.
constexpr std::array<std::string_view, 13> kEvents{"EXCP", "TLOCK", "CONN",    "SDBL", "DBMSSQL",  "ATTN", "TTIMEOUT",
                                                   "TDEADLOCK", "DBPOSTGRS", "CALL", "Context", "EXCPCNTX", "SCALL"};
constexpr std::size_t kOtherEvent = kEvents.size();

// The event of techlog.<event>.<count|avg_ms|p95_ms>, by its order number.
std::optional<std::size_t> event_of_series_name(std::string_view name) {
  constexpr std::string_view kPrefix = "techlog.";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view measure = rest.substr(dot + 1);
  if (measure != "count" && measure != "avg_ms" && measure != "p95_ms") return std::nullopt;
  const auto found = std::ranges::find(kEvents, rest.substr(0, dot));
  if (found == kEvents.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kEvents.begin());
}

std::string bucket_key(const SeriesRow& row) {
  if (row.source == "eventlog") {
    if (const auto label = qel_exec_history::eventlog_history::series_label_of_key(row.name)) {
      return fmt::format("eventlog:{}", *label);
    }
  }
  if (row.source == "techlog") {
    if (const auto event = event_of_series_name(row.name)) {
      return fmt::format("techlog:{:02}:{}", *event, kEvents[*event]);
    }
    return fmt::format("techlog:{:02}", kOtherEvent);
  }
  return fmt::format("source:{}", row.source);
}

struct Group {
  std::string_view query;
  std::array<std::string_view, 4> words;
};

// The words a group name brings besides itself.
std::vector<std::string> search_words(const std::string& query) {
  static constexpr std::array<Group, 11> kGroups{{
      {"cpu", {"cpu", "процессор"}},
      {"процессор", {"cpu", "процессор"}},
      {"ram", {"mem", "ram", "память"}},
      {"memory", {"mem", "ram", "память"}},
      {"память", {"mem", "ram", "память"}},
      {"disk", {"disk", "диск"}},
      {"диск", {"disk", "диск"}},
      {"network", {"net", "сеть"}},
      {"сеть", {"net", "сеть"}},
      {"cluster", {"cluster", "кластер", "сеанс", "session"}},
      {"кластер", {"cluster", "кластер", "сеанс", "session"}},
  }};
  std::vector<std::string> words{query};
  for (const auto& group : kGroups) {
    if (group.query != query) continue;
    for (const auto word : group.words) {
      if (!word.empty() && std::ranges::find(words, word) == words.end()) words.emplace_back(word);
    }
  }
  return words;
}

// Turn by turn over the buckets in key order until eight rows are taken.
std::vector<SeriesRow> deal(const std::vector<SeriesRow>& matched) {
  std::map<std::string, std::vector<SeriesRow>> buckets;
  for (const auto& row : matched) buckets[bucket_key(row)].push_back(row);
  for (auto& [key, rows] : buckets) {
    if (key.starts_with("techlog:")) {
      std::ranges::stable_sort(rows, collector::overload::series_suffix_order, &SeriesRow::name);
    }
  }
  std::vector<SeriesRow> shown;
  for (std::size_t turn = 0; shown.size() < kShown; ++turn) {
    bool any = false;
    for (const auto& [key, rows] : buckets) {
      if (turn >= rows.size()) continue;
      any = true;
      if (shown.size() < kShown) shown.push_back(rows[turn]);
    }
    if (!any) break;
  }
  return shown;
}

}  // namespace

Choice choose_series(const std::vector<SeriesRow>& rows, const std::string& query) {
  const std::string q = qel_base::unicode::to_lower(query);
  for (const auto& row : rows) {
    if (qel_base::unicode::to_lower(row.source + "/" + row.name) == q || qel_base::unicode::to_lower(row.name) == q) {
      return Choice{{row}, 1};
    }
  }
  const auto words = search_words(q);
  std::vector<SeriesRow> matched;
  for (const auto& row : rows) {
    const std::string name = qel_base::unicode::to_lower(row.name);
    const std::string source = qel_base::unicode::to_lower(row.source);
    const bool hit = std::ranges::any_of(words, [&](const std::string& word) {
      return name.find(word) != std::string::npos || source.find(word) != std::string::npos;
    });
    if (hit) matched.push_back(row);
  }
  if (matched.size() <= 1) return Choice{matched, matched.size()};
  return Choice{deal(matched), matched.size()};
}

}  // namespace qel_executor::metrics_mcp::history
