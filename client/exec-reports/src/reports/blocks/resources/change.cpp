// The bottlenecks of a period found in its hours of the day, and how those
// of the report period and of the compare period relate.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/resources.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::blocks::resources::change {

namespace {

namespace ms = qel_metrics_store;
namespace log = qel_observability;

double ratio_to(double value, double norm) {
  if (norm > 0) return value / norm;
  return value >= norm ? 1.0 : 0.0;
}

double lock_mean(const ResourceMeasures& m) {
  double mean = 0;
  for (const auto& wait : m.waits) {
    if (wait.wait_class != WaitClass::Lock) continue;
    mean += wait.profile.sum_avg / static_cast<double>(std::max<std::size_t>(wait.profile.points.size(), 1));
  }
  return mean;
}

// The lock share of the DBMS wait time in percent; 0 when there is none.
double lock_share(const ResourceMeasures& m) {
  double total = 0;
  double locks = 0;
  for (const auto& wait : m.waits) {
    total += wait.profile.sum_avg;
    if (wait.wait_class == WaitClass::Lock) locks += wait.profile.sum_avg;
  }
  return total > 0 ? locks / total * 100 : 0;
}

const DiskMeasure* disk_named(const ResourceMeasures& m, std::string_view letter) {
  for (const auto& disk : m.disks)
    if (disk.letter == letter) return &disk;
  return nullptr;
}

bool overlaps(int from_a, int to_a, int from_b, int to_b) { return from_a <= to_b && from_b <= to_a; }

bool same_bottleneck(const Bottleneck& a, const Bottleneck& b) {
  if (a.index() != b.index()) return false;
  if (std::holds_alternative<LocksBottleneck>(a)) return true;
  if (const auto* x = std::get_if<ProcessorBottleneck>(&a)) {
    const auto& y = std::get<ProcessorBottleneck>(b);
    return overlaps(x->from_hour, x->to_hour, y.from_hour, y.to_hour);
  }
  const auto& x = std::get<DiskBottleneck>(a);
  const auto& y = std::get<DiskBottleneck>(b);
  return x.letter == y.letter && overlaps(x.from_hour, x.to_hour, y.from_hour, y.to_hour);
}

double figure_of(const Bottleneck& b) {
  return std::visit([](const auto& one) { return one.value; }, b);
}

// 0 processor, 1 volume, 2 locks.
int kind_of(const Bottleneck& b) {
  if (std::holds_alternative<ProcessorBottleneck>(b)) return 0;
  if (std::holds_alternative<DiskBottleneck>(b)) return 1;
  return 2;
}

struct Line {
  std::optional<double> current;
  std::optional<double> previous;
  std::string label;
  bool from_previous = false;
  int kind = 0;
  ChangeVerdict verdict = ChangeVerdict::Borderline;
};

int rank(ChangeVerdict verdict) {
  switch (verdict) {
    case ChangeVerdict::Appeared: return 0;
    case ChangeVerdict::Gone: return 1;
    case ChangeVerdict::Borderline: return 2;
    default: return 3;
  }
}

std::string line_text(const Line& line, std::size_t position) {
  std::string label = line.label;
  if (line.from_previous && line.kind == 2) {
    label = position == 0 || !line.previous
                ? std::string("ожидания блокировок")
                : fmt::format("ожидания блокировок (в прошлом периоде {} % времени ожиданий СУБД)", format::one_decimal(*line.previous));
  }
  switch (line.verdict) {
    case ChangeVerdict::Appeared: return "▲ узкое место появилось: " + label;
    case ChangeVerdict::Gone: return "✓ узкое место ушло: " + label;
    case ChangeVerdict::Remained: return "≈ узкое место осталось: " + label;
    default: return "≈ узкое место на границе: " + label;
  }
}

std::optional<std::string> detail(const Line& line) {
  const auto c = line.current ? std::optional(format::one_decimal(*line.current)) : std::nullopt;
  const auto p = line.previous ? std::optional(format::one_decimal(*line.previous)) : std::nullopt;
  if (!c && !p) return std::nullopt;
  switch (line.kind) {
    case 0:
      if (c && p) return fmt::format("процессор в часы пика {} % против {} %", *c, *p);
      if (c) return fmt::format("процессор в часы пика {} %", *c);
      return fmt::format("процессор в часы пика был {} %", *p);
    case 1:
      if (c && p) return fmt::format("задержка {} мс против {} мс", *c, *p);
      if (c) return fmt::format("задержка {} мс", *c);
      return fmt::format("задержка была {} мс", *p);
    default:
      if (c && p) return fmt::format("доля блокировок {} % против {} %", *c, *p);
      if (c) return std::nullopt;
      return fmt::format("доля блокировок была {} %", *p);
  }
}

void warn_unanswered(const ms::MetricsStoreError& error) {
  log::warn("qel::reports", "изменение блока «Ресурсы» не посчитано: хранилище не ответило",
            {{"block", "resources"}, {"error", ms::to_string(error)}});
}

}  // namespace

std::optional<double> peak_mean(const HourBins& bins, int from_hour, int to_hour) {
  if (from_hour > to_hour) return std::nullopt;
  std::optional<double> best;
  for (int h = std::max(from_hour, 0); h <= to_hour && h < 24; ++h) {
    const auto mean = bin_mean(bins[static_cast<std::size_t>(h)]);
    if (mean && (!best || *mean > *best)) best = mean;
  }
  return best;
}

std::optional<double> peak_ratio(const std::optional<Profile>& profile, double norm, int from_hour, int to_hour) {
  if (!profile || from_hour > to_hour) return std::nullopt;
  std::optional<double> best;
  for (int h = std::max(from_hour, 0); h <= to_hour && h < 24; ++h) {
    const auto mean = bin_mean(profile->bins[static_cast<std::size_t>(h)]);
    if (!mean) continue;
    const double ratio = ratio_to(*mean, norm);
    // A NaN never replaces a number.
    if (!best || (std::isnan(*best) && !std::isnan(ratio)) || ratio > *best) best = ratio;
  }
  return best;
}

std::vector<std::pair<int, int>> loaded_runs(const HourBins& bins, double threshold, int min_length) {
  const int length = std::max(min_length, 1);
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  const auto close = [&](int end) {
    if (start >= 0 && end - start + 1 >= length) runs.emplace_back(start, end);
    start = -1;
  };
  for (int h = 0; h < 24; ++h) {
    const auto& bin = bins[static_cast<std::size_t>(h)];
    const auto mean = bin_mean(bin);
    const auto at_or_above = std::ranges::count_if(bin.values, [&](double v) { return v >= threshold; });
    const bool loaded = mean && !(*mean < threshold) && 2 * static_cast<std::size_t>(at_or_above) > bin.values.size();
    if (loaded && start < 0) start = h;
    if (!loaded) close(h - 1);
  }
  close(23);
  return runs;
}

const Profile* chosen_side(const DiskMeasure& disk, const ResourceMeasures& measures, int from_hour, int to_hour) {
  const auto r = peak_ratio(disk.read, measures.disk_read_norm, from_hour, to_hour);
  const auto w = peak_ratio(disk.write, measures.disk_write_norm, from_hour, to_hour);
  if (!r && !w) return nullptr;
  if (!r || (w && *w > *r)) return &*disk.write;
  return &*disk.read;
}

std::vector<Bottleneck> bottlenecks(const ResourceMeasures& m) {
  std::vector<Bottleneck> out;
  for (const auto& disk : m.disks) {
    std::map<std::int64_t, double> ratios;
    const auto add = [&](const std::optional<Profile>& side, double norm) {
      if (!side) return;
      for (const auto& p : side->points) {
        auto& slot = ratios.try_emplace(p.ts, 0.0).first->second;
        slot = std::max(slot, ratio_to(p.avg, norm));
      }
    };
    add(disk.read, m.disk_read_norm);
    add(disk.write, m.disk_write_norm);
    std::vector<HourPoint> points;
    for (const auto& [ts, ratio] : ratios) points.push_back({ts, ratio, ratio});
    for (const auto& [from, to] : loaded_runs(by_hour_of_day(points, disk.utc_offset_s), 1.0, 2)) {
      const auto* side = chosen_side(disk, m, from, to);
      if (side == nullptr) continue;
      out.emplace_back(std::in_place_type<DiskBottleneck>, disk.letter, from, to, peak_mean(side->bins, from, to).value_or(0.0));
    }
  }
  if (m.cpu) {
    for (const auto& [from, to] : loaded_runs(m.cpu->bins, m.cpu_norm, 1)) {
      out.emplace_back(std::in_place_type<ProcessorBottleneck>, from, to, peak_mean(m.cpu->bins, from, to).value_or(0.0));
    }
  }
  if (!m.waits.empty() && lock_mean(m) >= 1000) {
    double total = 0;
    for (const auto& wait : m.waits) total += wait.profile.sum_avg;
    if (total > 0 && lock_share(m) > 50) out.emplace_back(std::in_place_type<LocksBottleneck>, lock_share(m));
  }
  return out;
}

std::optional<std::pair<double, bool>> recheck(const ResourceMeasures& m, const Bottleneck& b) {
  if (const auto* cpu = std::get_if<ProcessorBottleneck>(&b)) {
    if (!m.cpu) return std::nullopt;
    const auto figure = peak_mean(m.cpu->bins, cpu->from_hour, cpu->to_hour);
    if (!figure) return std::nullopt;
    return std::pair{*figure, *figure < m.cpu_norm * 0.8};
  }
  if (const auto* volume = std::get_if<DiskBottleneck>(&b)) {
    const auto* disk = disk_named(m, volume->letter);
    if (disk == nullptr) return std::nullopt;
    const auto* side = chosen_side(*disk, m, volume->from_hour, volume->to_hour);
    if (side == nullptr) return std::nullopt;
    const auto figure = peak_mean(side->bins, volume->from_hour, volume->to_hour);
    if (!figure) return std::nullopt;
    const bool read = disk->read && side->series_id == disk->read->series_id;
    const double norm = read ? m.disk_read_norm : m.disk_write_norm;
    return std::pair{*figure, *figure < norm * 0.8};
  }
  if (m.waits.empty()) return std::nullopt;
  const double share = lock_share(m);
  return std::pair{share, share < 40 || lock_mean(m) < 800};
}

std::optional<ReportChange> block_change(const build::BlockArgs& args, const ResourceMeasures& measures,
                                         const std::vector<Bottleneck>& found) {
  if (!args.compare) return std::nullopt;
  const auto bounds = ms::ops_merge::local_week_bounds(args.store, args.period.from);
  auto history = measure(args.store, bounds[0], bounds[8], args.day_utc_offset_s);
  if (!history) {
    warn_unanswered(history.error());
    return std::nullopt;
  }
  std::uint64_t weeks = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    if (!*history) break;
    const auto& hours = (*history)->hours;
    const auto first = std::ranges::lower_bound(hours, bounds[k]);
    if (first != hours.end() && *first < bounds[k + 1]) ++weeks;
  }
  if (weeks < 4) {
    return ReportChange{ChangeVerdict::ShortHistory, std::nullopt, fmt::format("сравнение — после {} недель сбора (есть {})", 4, weeks)};
  }
  if (covered_hours(measures) < 30) return std::nullopt;
  auto earlier = measure(args.store, args.compare->from, args.compare->to, args.day_utc_offset_s);
  if (!earlier) {
    warn_unanswered(earlier.error());
    return std::nullopt;
  }
  if (!*earlier) return std::nullopt;
  const auto before = bottlenecks(**earlier);

  std::vector<Line> lines;
  for (const auto& b : found) {
    Line line{figure_of(b), std::nullopt, bottleneck_label(b), false, kind_of(b), ChangeVerdict::Borderline};
    const auto again = recheck(**earlier, b);
    const bool matched = std::ranges::any_of(before, [&](const Bottleneck& e) { return same_bottleneck(b, e); });
    if (matched) {
      line.verdict = ChangeVerdict::Remained;
    } else if (again && again->second) {
      line.verdict = ChangeVerdict::Appeared;
    }
    if (again) line.previous = again->first;
    lines.push_back(std::move(line));
  }
  for (const auto& e : before) {
    if (std::ranges::any_of(found, [&](const Bottleneck& b) { return same_bottleneck(b, e); })) continue;
    Line line{std::nullopt, figure_of(e), bottleneck_label(e), true, kind_of(e), ChangeVerdict::Borderline};
    const auto now = recheck(measures, e);
    if (now && now->second) line.verdict = ChangeVerdict::Gone;
    if (now) line.current = now->first;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  std::ranges::stable_sort(lines, {}, [](const Line& line) { return rank(line.verdict); });

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string one = line_text(lines[i], i);
    if (i == 0) {
      if (const auto more = detail(lines[0])) one = fmt::format("{} ({})", one, *more);
    } else {
      text += "; ";
    }
    text += one;
  }
  ReportChange change{lines[0].verdict, std::nullopt, std::move(text)};
  const auto& first = lines[0];
  if (first.current && first.previous) {
    if (first.kind == 1) {
      if (*first.previous != 0) {
        change.amount = ChangeAmount{round_tenth((*first.current - *first.previous) / *first.previous * 100), AmountUnit::Percent};
      }
    } else {
      change.amount = ChangeAmount{round_tenth(*first.current - *first.previous), AmountUnit::PercentPoints};
    }
  }
  if (hardware_marks(args.store, args.compare->from, args.period.to)) change.text += "; между периодами сменилось железо";
  return change;
}

}  // namespace qel_exec_reports::reports::blocks::resources::change
