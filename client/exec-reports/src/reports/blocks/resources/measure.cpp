// The measuring layer of the resources block: every resource series of a
// period read by the hour and folded into hours of the day, the merged
// latency of each volume, the DBMS wait classes and the norms.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/resources.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/thresholds.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::blocks::resources {

namespace {

namespace ms = qel_metrics_store;
namespace log = qel_observability;

constexpr std::array<const char*, 4> kWaitClasses{"lock", "io", "cpu", "other"};

ms::StoreResult<std::optional<Profile>> profile_of_key(ms::MetricsStore& store, const SeriesCatalog& catalog, std::string_view key,
                                                      std::int64_t from, std::int64_t to, std::int32_t offset) {
  const auto found = catalog.find(key);
  if (found == catalog.end()) return std::optional<Profile>{};
  return hourly_profile(store, found->second, from, to, offset);
}

// The first norm whose pattern matches the key; none, or the store's error.
ms::StoreResult<std::optional<ms::NormRow>> norm_of(ms::MetricsStore& store, std::string_view key) {
  auto norms = ms::thresholds::norms_for(store);
  if (!norms) return std::unexpected(std::move(norms.error()));
  for (auto& norm : *norms)
    if (ms::key_matches(norm.key_pattern, key)) return std::optional(std::move(norm));
  return std::optional<ms::NormRow>{};
}

}  // namespace

HourBins empty_hour_bins() { return HourBins{}; }

std::optional<double> bin_mean(const HourBin& bin) {
  if (bin.values.empty()) return std::nullopt;
  double sum = 0;
  for (const double v : bin.values) sum += v;
  return sum / static_cast<double>(bin.values.size());
}

double round_tenth(double x) { return std::round(x * 10) / 10; }

HourBins by_hour_of_day(std::span<const HourPoint> points, std::int32_t utc_offset_s) {
  HourBins bins = empty_hour_bins();
  for (const auto& point : points) {
    if (!format::local_day(point.ts, utc_offset_s)) continue;
    const std::int64_t local = format::saturating_add(point.ts, utc_offset_s);
    const std::int64_t second_of_day = ((local % 86400) + 86400) % 86400;
    auto& bin = bins[static_cast<std::size_t>(second_of_day / 3600)];
    bin.max = bin.values.empty() ? point.max : std::max(bin.max, point.max);
    bin.values.push_back(point.avg);
  }
  return bins;
}

// The period read every other reader uses, folded into hours: its end from
// the finer layers past the newest hour bucket, its start from the bucket
// reaching into it.
ms::StoreResult<std::optional<Profile>> hourly_profile(ms::MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                      std::int64_t to, std::int32_t utc_offset_s) {
  auto read = ms::series_read::read_hours(store, series_id, from, to);
  if (!read) return std::unexpected(std::move(read.error()));
  // A series with no point in the period measures nothing there: a series
  // begun after it (or one the collector has just made) adds no column of
  // dashes and no mean of 0 to a past period's report.
  if (!*read || (*read)->hours.empty()) return std::optional<Profile>{};
  Profile profile;
  profile.series_id = series_id;
  for (const auto& p : (*read)->hours) profile.points.push_back({p.ts, p.avg_value, p.max_value});
  profile.gaps = std::move((*read)->gaps);
  profile.recorded_from = (*read)->recorded_from;
  profile.bins = by_hour_of_day(profile.points, utc_offset_s);
  for (const auto& p : profile.points) profile.sum_avg += p.avg;
  return std::optional(std::move(profile));
}

ms::StoreResult<std::vector<WaitProfile>> wait_profiles(ms::MetricsStore& store, const SeriesCatalog& catalog, std::int64_t from,
                                                       std::int64_t to, std::int32_t utc_offset_s) {
  std::vector<WaitProfile> out;
  for (std::size_t i = 0; i < kWaitClasses.size(); ++i) {
    auto profile = profile_of_key(store, catalog, fmt::format("db.wait.{}.ms", kWaitClasses[i]), from, to, utc_offset_s);
    if (!profile) return std::unexpected(std::move(profile.error()));
    if (*profile) out.push_back({static_cast<WaitClass>(i), std::move(**profile)});
  }
  return out;
}

std::vector<std::int64_t> hours_with_points(std::span<const Profile* const> profiles) {
  std::set<std::int64_t> hours;
  for (const auto* profile : profiles)
    if (profile != nullptr)
      for (const auto& p : profile->points) hours.insert(p.ts);
  return {hours.begin(), hours.end()};
}

std::vector<std::string> disk_keys(const SeriesCatalog& catalog) {
  std::vector<std::string> letters;
  for (const auto& [key, id] : catalog) {
    for (const char* pattern : {"disk.{}.queue", "disk.{}.read_ms", "disk.{}.write_ms"}) {
      const auto match = ms::key_matches(pattern, key);
      if (!match) continue;
      if (match->capture && !match->capture->empty()) letters.push_back(*match->capture);
      break;
    }
  }
  return letters;
}

double cpu_norm(ms::MetricsStore& store) {
  auto norm = norm_of(store, "cpu.total");
  if (!norm) {
    log::warn("qel::reports", "нормы не прочитались: приговор по процессору идёт по заводскому уровню",
              {{"block", "resources"}, {"error", ms::to_string(norm.error())}, {"fallback_pct", 80}});
    return 80;
  }
  if (!*norm) return 80;
  if (!(*norm)->per_core) return (*norm)->warn;
  const auto cores = ms::thresholds::server_cores(store);
  return (*norm)->warn * (cores ? std::max<double>(*cores, 1) : 1.0);
}

std::pair<double, double> disk_norm(ms::MetricsStore& store) {
  auto norms = ms::thresholds::norms_for(store);
  if (!norms) {
    log::warn("qel::reports", "нормы не прочитались: приговор по диску идёт по заводским уровням",
              {{"block", "resources"}, {"error", ms::to_string(norms.error())}});
    return {20, 20};
  }
  const auto level = [&](std::string_view key) {
    for (const auto& norm : *norms)
      if (ms::key_matches(norm.key_pattern, key)) return norm.warn;
    return 20.0;
  };
  return {level("disk.C.read_ms"), level("disk.C.write_ms")};
}

ms::StoreResult<std::optional<ResourceMeasures>> measure(ms::MetricsStore& store, std::int64_t from, std::int64_t to,
                                                        std::int32_t utc_offset_s) {
  auto catalog = read_catalog(store);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  ResourceMeasures measures;
  auto cpu = profile_of_key(store, *catalog, "cpu.total", from, to, utc_offset_s);
  if (!cpu) return std::unexpected(std::move(cpu.error()));
  measures.cpu = std::move(*cpu);
  auto memory = profile_of_key(store, *catalog, "mem.available", from, to, utc_offset_s);
  if (!memory) return std::unexpected(std::move(memory.error()));
  measures.memory = std::move(*memory);

  auto letters = disk_keys(*catalog);
  std::ranges::sort(letters);
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  for (const auto& letter : letters) {
    DiskMeasure disk;
    disk.letter = letter;
    disk.utc_offset_s = utc_offset_s;
    std::array<std::optional<Profile>*, 3> sides{&disk.read, &disk.write, &disk.queue};
    std::array<const char*, 3> suffixes{"read_ms", "write_ms", "queue"};
    for (std::size_t i = 0; i < sides.size(); ++i) {
      auto profile = profile_of_key(store, *catalog, fmt::format("disk.{}.{}", letter, suffixes[i]), from, to, utc_offset_s);
      if (!profile) return std::unexpected(std::move(profile.error()));
      *sides[i] = std::move(*profile);
    }
    if (!disk.read && !disk.write && !disk.queue) continue;
    std::map<std::int64_t, std::pair<double, double>> merged;
    for (const auto* side : {&disk.read, &disk.write}) {
      if (!*side) continue;
      for (const auto& p : (*side)->points) {
        const auto [slot, fresh] = merged.try_emplace(p.ts, p.avg, p.max);
        if (fresh) continue;
        if (p.avg > slot->second.first) slot->second.first = p.avg;
        if (p.max > slot->second.second) slot->second.second = p.max;
      }
    }
    std::vector<HourPoint> latency;
    for (const auto& [ts, pair] : merged) latency.push_back({ts, pair.first, pair.second});
    disk.latency_bins = by_hour_of_day(latency, utc_offset_s);
    for (const auto& bin : disk.latency_bins)
      if (const auto mean = bin_mean(bin); mean && *mean > disk.peak_latency_ms) disk.peak_latency_ms = *mean;
    measures.disks.push_back(std::move(disk));
  }

  auto waits = wait_profiles(store, *catalog, from, to, utc_offset_s);
  if (!waits) return std::unexpected(std::move(waits.error()));
  measures.waits = std::move(*waits);

  std::vector<const Profile*> profiles{measures.cpu ? &*measures.cpu : nullptr, measures.memory ? &*measures.memory : nullptr};
  for (const auto& disk : measures.disks)
    for (const auto* side : {&disk.read, &disk.write, &disk.queue}) profiles.push_back(*side ? &**side : nullptr);
  for (const auto& wait : measures.waits) profiles.push_back(&wait.profile);
  measures.hours = hours_with_points(profiles);
  if (measures.hours.empty()) return std::optional<ResourceMeasures>{};
  std::vector<block::RecordedGaps> reads;
  for (const auto* profile : profiles)
    if (profile != nullptr) reads.push_back({profile->gaps, profile->points.empty() ? to : profile->recorded_from});
  auto coverage = block::recorded_coverage(from, to, reads);
  measures.gaps = std::move(coverage.gaps);
  measures.recorded_from = coverage.recorded_from;
  measures.covered_s = block::covered_seconds(measures.recorded_from, to, measures.gaps);

  std::tie(measures.disk_read_norm, measures.disk_write_norm) = disk_norm(store);
  measures.cpu_norm = cpu_norm(store);
  return std::optional(std::move(measures));
}

std::int64_t covered_hours(const ResourceMeasures& measures) { return (measures.covered_s + 1800) / 3600; }

int clearly_gone(const ResourceMeasures& measures, const Bottleneck& bottleneck) {
  const auto answer = change::recheck(measures, bottleneck);
  if (!answer) return 2;
  return answer->second ? 1 : 0;
}

bool hardware_marks(ms::MetricsStore& store, std::int64_t from, std::int64_t to) {
  const std::vector<std::string> kinds{"hardware_change"};
  auto read = ms::moments::moments_of_kinds(store, from, to, kinds, 1);
  if (!read) {
    log::warn("qel::reports", "отметки смены железа не прочитались: пометки у изменения не будет",
              {{"block", "resources"}, {"error", ms::to_string(read.error())}});
    return false;
  }
  return !read->empty();
}

std::vector<int> hours_of_day_with_data(std::span<const HourBins* const> lines) {
  std::vector<int> out;
  for (const auto* line : lines)
    for (int j = 0; j < 24; ++j)
      if (!(*line)[static_cast<std::size_t>(j)].values.empty()) out.push_back(j);
  return out;
}

std::string bottleneck_label(const Bottleneck& bottleneck) {
  if (const auto* disk = std::get_if<DiskBottleneck>(&bottleneck)) {
    return fmt::format("диск {}, {}–{} ч", disk->letter, disk->from_hour, disk->to_hour + 1);
  }
  if (const auto* cpu = std::get_if<ProcessorBottleneck>(&bottleneck)) {
    return fmt::format("процессор, {}–{} ч", cpu->from_hour, cpu->to_hour + 1);
  }
  return fmt::format("ожидания блокировок: {} % времени ожиданий СУБД", format::one_decimal(std::get<LocksBottleneck>(bottleneck).value));
}

}  // namespace qel_exec_reports::reports::blocks::resources

namespace qel_exec_reports::reports::format {

std::string one_decimal_comma(double x) {
  std::string text = fmt::format("{:.1f}", x);
  std::ranges::replace(text, '.', ',');
  return text;
}

}  // namespace qel_exec_reports::reports::format
