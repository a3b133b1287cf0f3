// The resources block built from the measures of the report period: the
// bottlenecks in its headline, their change, and the hour-of-day profile,
// the volumes and the DBMS waits. A failing store never fails the report.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/resources.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::blocks::resources {

namespace {

namespace ms = qel_metrics_store;
namespace log = qel_observability;

TableCell number_cell(std::optional<double> x) {
  if (!x) return {"—", std::nullopt};
  return {format::one_decimal_comma(*x), round_tenth(*x)};
}

double hourly_mean(const Profile& profile) {
  return profile.sum_avg / static_cast<double>(std::max<std::size_t>(profile.points.size(), 1));
}

// The volume series the tables show: write when it sums more than read.
const Profile* shown_side(const DiskMeasure& disk) {
  if (disk.read && disk.write && disk.write->sum_avg > disk.read->sum_avg) return &*disk.write;
  if (disk.read) return &*disk.read;
  if (disk.write) return &*disk.write;
  return nullptr;
}

std::string series_ref(std::int64_t id, ReportPeriod period) {
  return fmt::format("qel-metrics:{}:{}:{}:3600", id, period.from, period.to);
}

std::vector<std::int64_t> referenced_series(const ResourceMeasures& m, const std::vector<Bottleneck>& found) {
  std::vector<std::int64_t> ids;
  if (!found.empty()) {
    const auto& first = found.front();
    if (const auto* disk = std::get_if<DiskBottleneck>(&first)) {
      for (const auto& one : m.disks) {
        if (one.letter != disk->letter) continue;
        if (const auto* side = change::chosen_side(one, m, disk->from_hour, disk->to_hour)) ids.push_back(side->series_id);
        break;
      }
    } else if (std::holds_alternative<ProcessorBottleneck>(first)) {
      if (m.cpu) ids.push_back(m.cpu->series_id);
    } else {
      for (const auto& wait : m.waits) {
        if (wait.wait_class != WaitClass::Lock) continue;
        ids.push_back(wait.profile.series_id);
        break;
      }
    }
  }
  if (m.cpu) ids.push_back(m.cpu->series_id);
  if (m.memory) ids.push_back(m.memory->series_id);
  for (const auto& disk : m.disks)
    if (const auto* side = shown_side(disk)) ids.push_back(side->series_id);
  for (const auto& wait : m.waits) ids.push_back(wait.profile.series_id);
  std::vector<std::int64_t> unique;
  for (const auto id : ids)
    if (std::ranges::find(unique, id) == unique.end()) unique.push_back(id);
  return unique;
}

BlockHeadline headline(std::size_t hour_count, const std::vector<Bottleneck>& found) {
  if (hour_count < 30) {
    return {fmt::format("мало данных ({})", format::counted(hour_count, format::kHours)), std::nullopt, "", std::nullopt};
  }
  if (found.empty()) return {"узкого места не видно", std::nullopt, "", std::nullopt};
  std::string labels;
  for (const auto& b : found) {
    if (!labels.empty()) labels += "; ";
    labels += bottleneck_label(b);
  }
  const double figure = std::visit([](const auto& one) { return one.value; }, found.front());
  const char* unit = std::holds_alternative<DiskBottleneck>(found.front()) ? "мс" : "%";
  return {"узкое место: " + labels, round_tenth(figure), unit, std::nullopt};
}

struct ChartSeries {
  std::string id;
  std::string title;
  std::string unit;
  const HourBins* bins;
};

std::vector<ChartSeries> chart_series(const ResourceMeasures& m) {
  std::vector<ChartSeries> out;
  if (m.cpu) out.push_back({"cpu", "Процессор", "%", &m.cpu->bins});
  if (m.memory) out.push_back({"mem", "Свободно памяти", "МБ", &m.memory->bins});
  const DiskMeasure* busiest = nullptr;
  for (const auto& disk : m.disks)
    if (busiest == nullptr || std::strong_order(disk.peak_latency_ms, busiest->peak_latency_ms) >= 0) busiest = &disk;
  if (busiest != nullptr) {
    out.push_back({"disk_latency", fmt::format("Задержка тома {}", busiest->letter), "мс", &busiest->latency_bins});
    if (busiest->queue) out.push_back({"disk_queue", fmt::format("Очередь к тому {}", busiest->letter), "шт", &busiest->queue->bins});
  }
  return out;
}

std::optional<ReportTable> profile_table(const std::vector<ChartSeries>& series) {
  if (series.empty()) return std::nullopt;
  ReportTable table{"Профиль по часам суток", {block::table_column("hour", "Час", "")}, {}, false};
  for (const auto& one : series) table.columns.push_back(block::table_column(one.id, one.title, one.unit));
  std::vector<const HourBins*> lines;
  for (const auto& one : series) lines.push_back(one.bins);
  const auto with_data = hours_of_day_with_data(lines);
  for (const int h : std::set<int>(with_data.begin(), with_data.end())) {
    const auto at = static_cast<std::size_t>(h);
    TableRow row{{{std::to_string(h), static_cast<double>(h)}}, std::nullopt, std::nullopt};
    for (const auto& one : series) row.cells.push_back(number_cell(bin_mean((*one.bins)[at])));
    table.rows.push_back(std::move(row));
  }
  return table;
}

ReportTable volumes_table(const ResourceMeasures& m, ReportPeriod period) {
  ReportTable table{"Тома",
                    {block::table_column("volume", "Том", ""), block::table_column("read_ms", "Чтение", "мс"),
                     block::table_column("write_ms", "Запись", "мс"), block::table_column("queue", "Очередь", "шт")},
                    {},
                    false};
  std::vector<const DiskMeasure*> order;
  for (const auto& disk : m.disks) order.push_back(&disk);
  std::ranges::stable_sort(order, [](const DiskMeasure* a, const DiskMeasure* b) {
    return std::strong_order(a->peak_latency_ms, b->peak_latency_ms) > 0;
  });
  for (const auto* disk : order) {
    TableRow row{{{disk->letter, std::nullopt}}, std::nullopt, std::nullopt};
    for (const auto* side : {&disk->read, &disk->write, &disk->queue})
      row.cells.push_back(number_cell(*side ? std::optional(hourly_mean(**side)) : std::nullopt));
    if (const auto* shown = shown_side(*disk)) row.series_ref = series_ref(shown->series_id, period);
    table.rows.push_back(std::move(row));
  }
  return table;
}

ReportTable waits_table(const ResourceMeasures& m, ReportPeriod period) {
  static constexpr std::array<const char*, 4> kLabels{"Блокировки", "Ввод-вывод", "Процессор", "Прочее"};
  ReportTable table{"Ожидания СУБД",
                    {block::table_column("kind", "Вид ожидания", ""), block::table_column("share", "Доля", "%"),
                     block::table_column("ms", "В среднем за час", "мс")},
                    {},
                    false};
  double total = 0;
  for (const auto& wait : m.waits) total += wait.profile.sum_avg;
  std::vector<const WaitProfile*> order;
  for (const auto& wait : m.waits) order.push_back(&wait);
  std::ranges::stable_sort(order, [](const WaitProfile* a, const WaitProfile* b) { return a->profile.sum_avg > b->profile.sum_avg; });
  for (const auto* wait : order) {
    TableRow row{{{kLabels[static_cast<std::size_t>(wait->wait_class)], std::nullopt}},
                 series_ref(wait->profile.series_id, period),
                 std::nullopt};
    row.cells.push_back(number_cell(total > 0 ? std::optional(wait->profile.sum_avg / total * 100) : std::nullopt));
    row.cells.push_back(number_cell(hourly_mean(wait->profile)));
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace

ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock initial) {
  auto measured = measure(args.store, args.period.from, args.period.to, args.day_utc_offset_s);
  if (!measured) {
    log::warn("qel::reports", "блок «Ресурсы» не собрался: хранилище рядов не прочиталось",
              {{"block", "resources"}, {"error", ms::to_string(measured.error())}});
    return build::BuiltBlock{std::move(initial), std::nullopt};
  }
  if (!*measured) return build::BuiltBlock{std::move(initial), std::nullopt};
  const auto& m = **measured;

  ReportBlock block = std::move(initial);
  const std::uint32_t days = format::distinct_days(m.hours, args.day_utc_offset_s);
  block.history = {days, 7};
  block.state = days < 7 ? BlockState::Collecting : BlockState::Ready;
  block.enable_source = std::nullopt;
  const auto found = change::bottlenecks(m);
  for (const auto id : referenced_series(m, found)) block.series_refs.push_back(series_ref(id, args.period));
  if (!block.series_refs.empty()) block.spark_refs = {block.series_refs.front()};
  block.headline = headline(static_cast<std::size_t>(covered_hours(m)), found);
  block.headline->change = change::block_change(args, m, found);

  block.details.clear();
  if (auto table = profile_table(chart_series(m))) block.details.push_back(std::move(*table));
  if (!m.disks.empty()) block.details.push_back(volumes_table(m, args.period));
  if (!m.waits.empty()) block.details.push_back(waits_table(m, args.period));
  block.sources = {EnableSource::Collector};
  if (!m.waits.empty()) block.sources.push_back(EnableSource::Dbms);
  block::set_coverage(block, args.period.from, {m.gaps, m.recorded_from});
  return build::BuiltBlock{std::move(block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::resources
