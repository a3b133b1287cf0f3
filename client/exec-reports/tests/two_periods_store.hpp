// Ten weeks of one server's history for a report of the last week against
// the week before: operations of every kind in two infobases, background
// jobs, sessions, active users, query statistics and a change moment. The
// last week posts and opens forms slower, runs reports faster, fails more
// jobs, has more people and three heavy hours.
#pragma once

#include <string>
#include <vector>

#include "fixture_store.hpp"
#include "qel_metrics_store/query_stats.hpp"

namespace qel_exec_reports::testing {

inline constexpr std::int64_t kWeek = 7 * 86400;
// A literal planted in a stored query text: no report text may carry it.
inline constexpr const char* kQueryLiteral = "secret_literal_4711";

struct TwoPeriods {
  std::int64_t from = 0;  // the report week; the compare week is the one before
  std::int64_t to = 0;
};

// `to` on an hour; the infobases by their labels, the first one's database
// holding the query statistics.
inline TwoPeriods fill_two_periods(qel_metrics_store::MetricsStore& store, std::int64_t to,
                                   const std::vector<std::string>& infobases = {"Бух", "ЗУП"}) {
  namespace ms = qel_metrics_store;
  const TwoPeriods periods{to - kWeek, to};
  const std::int64_t start = to - 10 * kWeek;
  std::vector<ms::SeriesBucket> buckets;
  std::map<std::string, std::int64_t> ids;
  const auto series = [&](const std::string& name, const std::string& source) {
    if (!ids.contains(name)) ids[name] = must(ms::ensure_series(store, name, "", source));
    return ids[name];
  };
  for (std::int64_t hour = start; hour < to; hour += 3600) {
    const int hour_of_day = static_cast<int>((hour / 3600) % 24);
    const bool recent = hour >= periods.from;
    const bool working = hour_of_day >= 8 && hour_of_day < 18;
    const bool heavy = recent && hour >= to - 86400 && hour_of_day >= 10 && hour_of_day < 13;
    for (std::size_t b = 0; b < infobases.size(); ++b) {
      const auto& label = infobases[b];
      if (working) {
        const auto n = [&](std::uint64_t us, std::size_t count) { return std::vector<std::uint64_t>(count, us); };
        std::vector<OperationRun> runs{
            {label, "Документ.Реализация", "posting", n(heavy ? 30'000'000 : recent ? 1'500'000 : 1'000'000, 4)},
            {label, "Отчёт.Продажи", "report", n(recent ? 3'000'000 : 4'000'000, 2)},
            {label, "Форма.Список", "form_open", n((recent ? 1'500'000 : 200'000) + 1000 * (hour_of_day % 3), 6)},
            {label, "Обмен", "background", n(5'000'000, 1)}};
        write_operations(store, hour, runs);
        const double users = (recent ? 12.0 : 10.0) + static_cast<double>(b);
        buckets.push_back({series("techlog." + label + ".active_users", "techlog"), hour, users, users, users, 1});
        buckets.push_back({series("cluster." + label + ".sessions", "collector"), hour, users, users + 2, users + 4, 1});
      }
      const double started = working ? 10 : 2;
      const double failed = recent && working ? 2 : (hour_of_day == 9 ? 1 : 0);
      buckets.push_back({series("eventlog." + label + ".jobs_started", "eventlog"), hour, started, started, started, 1});
      buckets.push_back({series("eventlog." + label + ".jobs_failed", "eventlog"), hour, failed, failed, failed, 1});
      buckets.push_back({series("eventlog." + label + ".jobs_avg_seconds", "eventlog"), hour, 30, 30, 30, 1});
      buckets.push_back({series("eventlog." + label + ".jobs_max_seconds", "eventlog"), hour, 60, 60, 60, 1});
    }
  }
  must(ms::write_buckets(store, ms::Layer::Hour, buckets));
  std::vector<ms::QueryStatPoint> queries;
  for (int i = 0; i < 12; ++i)
    queries.push_back({"0x" + std::to_string(1000 + i), infobases.front(), std::string("SELECT ") + kQueryLiteral + " FROM t" + std::to_string(i),
                       periods.from + 3600 * (i + 1), 5 + i, 1000 * (i + 1), 200'000 * (i + 1), 50 * i});
  must(ms::query_stats::write_query_stats(store, queries, periods.from + 3600 * 14));
  const std::vector<ms::Moment> moments{
      {"settings_change", "info", "collector", to - 86400 + 11 * 3600, "Изменены настройки", std::nullopt, infobases.front()}};
  must(ms::moments::write_moments(store, moments));
  return periods;
}

}  // namespace qel_exec_reports::testing
