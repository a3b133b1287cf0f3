// Generated series and periods through the store and every reader of a
// period: the assistant's history digest, its «обычно в это время», the
// report and its blocks, the report digest with and without a period to
// compare with, the overview's tile and the charts' read. Asked before the
// roll-up, after each roll-up pass and after the store's own cut by age,
// each reader agrees with a reference from the raw points within what the
// layers still hold, and with itself as first asked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "metrics_mcp/common.hpp"
#include "metrics_mcp/history.hpp"
#include "period_reference.hpp"
#include "qel_exec_reports/metrics/common.hpp"
#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/overview.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "reports_mcp/rig.hpp"

namespace qel_executor::period_readers_property {
namespace {

namespace ms = qel_metrics_store;
namespace ref = qel_metrics_store::period_reference;
namespace reports = qel_exec_reports::reports;
using reports_mcp::testing::ReportsRig;
using Json = nlohmann::json;

constexpr std::uint64_t kSeed = 20'270'101;
constexpr double kNorm = 80;  // cpu.total's warning level
constexpr std::int64_t kFourWeeks = 28 * 86'400;
constexpr std::int64_t kDay = 86'400;

// A processor load drifting over the hours across its norm, with a little
// noise, as a counter reads.
double load(std::int64_t ts, std::mt19937_64& random) {
  return 70 + 15 * std::sin(static_cast<double>(ts) / 2700.0) + static_cast<double>(random() % 10) / 10;
}

// How finely the store holds the time `t` in a state: to the second while
// raw points hold it, else to the step of the finest layer the cut left.
// Before the recording began there is nothing to hold.
// From `kept_from` on the store rolled the buckets itself, keeping their
// first and last sample times: a minute tells a gap to the second.
struct Held {
  std::int64_t recorded_from = 0;
  std::int64_t raw_from = 0;
  std::int64_t minute_from = 0;
  std::int64_t kept_from = 0;
  std::int64_t step_at(std::int64_t t) const {
    const std::int64_t at = std::max(t, recorded_from);
    return at >= raw_from ? 0 : at >= minute_from ? 60 : 300;
  }
};

struct Case {
  const ref::Generated& series;
  ref::Period period;
  Held held;
  std::string state;
  std::string where() const { return fmt::format("{}, period [{}, {})", state, period.from, period.to); }
};

double number_of(const std::string& text) {
  std::string plain = text;
  std::ranges::replace(plain, ',', '.');
  return std::stod(plain);
}

// The text after the first `marker` up to `end`.
std::optional<std::string> field(const std::string& text, std::string_view marker, std::string_view end) {
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  const std::size_t stop = text.find(end, at);
  if (stop == std::string::npos) return std::nullopt;
  return text.substr(at, stop - at);
}

// Gaps agree where each side's gap is within the step of the other's, and
// a reference gap too short to outlast that step may be missed.
void expect_gaps_agree(const std::vector<ms::Gap>& got, const std::vector<ms::Gap>& want, const Held& held,
                       std::int64_t step, const std::string& where) {
  if (step == 0) {
    EXPECT_EQ(ref::gaps_text(got), ref::gaps_text(want)) << where;
    return;
  }
  const auto near = [&](const ms::Gap& a, const ms::Gap& b) { return a.from < b.to + step && b.from < a.to + step; };
  for (const ms::Gap& w : want) {
    // Minutes that kept their sample times hold each stop to the second,
    // across their edges too.
    if (held.step_at(w.from) == 60 && w.from >= held.kept_from + 60) {
      EXPECT_NE(std::ranges::find(got, w), got.end()) << where << ": gap [" << w.from << ", " << w.to << ") not to the second in "
                                                       << ref::gaps_text(got);
      continue;
    }
    if (w.to - w.from < 2 * step + ms::series_read::kShortestGap) continue;
    const bool found = std::ranges::any_of(got, [&](const ms::Gap& g) {
      return std::abs(g.from - w.from) <= step && std::abs(g.to - w.to) <= step;
    });
    EXPECT_TRUE(found) << where << ": gap [" << w.from << ", " << w.to << ") missing from " << ref::gaps_text(got);
  }
  for (const ms::Gap& g : got) {
    // Where no finer layer tells where a bucket's missing time lies, a
    // minute or more of it uncovered is a gap of that bucket.
    const std::int64_t bucket = held.step_at(g.from);
    const bool in_one_bucket = bucket > 0 && g.to - g.from <= bucket && ms::bucket_start(g.from, bucket) == ms::bucket_start(g.to - 1, bucket);
    EXPECT_TRUE(in_one_bucket || std::ranges::any_of(want, [&](const ms::Gap& w) { return near(g, w); }))
        << where << ": gap [" << g.from << ", " << g.to << ") not in the raw points " << ref::gaps_text(want);
  }
}

std::int64_t coverage_slack(std::size_t gaps, std::int64_t step) {
  return step == 0 ? 0 : static_cast<std::int64_t>(3 * gaps + 2) * step;
}

std::int64_t percent_of(std::int64_t covered, std::int64_t length) { return (200 * covered + length) / (2 * length); }

// The values of hours whose local hour and day kind are those of `at`
// within [from, to): the observations «обычно в это время» takes.
std::vector<double> same_hours(const std::vector<ms::RawPoint>& all, std::int64_t from, std::int64_t to, std::int64_t at) {
  const auto kind = [](std::int64_t ts) {
    const std::int64_t days = ts / kDay;
    const std::int64_t weekday = (days + 4) % 7;
    return std::pair{ts % kDay / 3600, weekday == 0 || weekday == 6};
  };
  std::map<std::int64_t, std::pair<double, std::int64_t>> hours;
  for (const ms::RawPoint& p : ref::points_within(all, from, to)) {
    if (kind(p.ts) != kind(at)) continue;
    auto& [sum, count] = hours[ms::bucket_start(p.ts, 3600)];
    sum += p.value;
    ++count;
  }
  std::vector<double> out;
  for (const auto& [hour, part] : hours) out.push_back(part.first / static_cast<double>(part.second));
  std::ranges::sort(out);
  return out;
}

// The newest point a period gives, where the reference tells it: the
// newest raw sample inside where raw points hold the period's end, else the
// mean of the newest whole bucket inside of the finest layer the cut left
// there. None where the newest sample lies a stop or a layer's edge away.
std::optional<ms::RawPoint> newest_inside(const Case& c, const ref::Figures& want) {
  const auto& [from, to] = c.period;
  const std::int64_t step = c.held.step_at(to - 1);
  if (!want.any || c.held.step_at(want.newest.ts) != step || want.newest.ts < to - 2 * step - 60) return std::nullopt;
  if (step == 0) return want.newest;
  for (std::int64_t b = ms::bucket_start(to, step) - step; b >= from && b + step > want.newest.ts - step; b -= step) {
    const ref::Figures bucket = ref::reference(c.series.points, b, b + step);
    if (bucket.any) return ms::RawPoint{b, bucket.mean};
  }
  return std::nullopt;
}

// The assistant's history digest of the series over the period.
void check_history(ReportsRig& rig, const Case& c, const ref::Figures& want) {
  const std::string where = c.where() + ", history_digest";
  const auto& [from, to] = c.period;
  const auto answer = metrics_mcp::history::digest(rig.store->store, {"cpu.total", from, to});
  ASSERT_TRUE(answer) << where;
  const std::string text = (*answer)["digest"].get<std::string>();
  const std::int64_t step = c.held.step_at(from);
  const std::int64_t length = to - from;
  const auto coverage = field(text, "Покрытие периода ", " %");
  ASSERT_TRUE(coverage) << where << "\n" << text;
  // Whole percents, or tenths rounded down where the whole would say 100.
  const double percent = number_of(*coverage);
  const std::int64_t slack = coverage_slack(want.gaps.size(), step);
  const double exact = 100.0 * static_cast<double>(want.covered) / static_cast<double>(length);
  EXPECT_LE(std::abs(percent - exact), static_cast<double>(percent_of(slack, length)) + (slack > 0 ? 1.5 : 0.5))
      << where << "\n" << text;
  if (step == 0) { EXPECT_EQ(percent < 100, want.covered < length) << where << "\n" << text; }
  if (!want.any) {
    EXPECT_TRUE(text.find("За этот период в хранилище пока нет точек ряда") != std::string::npos) << where << "\n" << text;
    return;
  }
  const auto values = field(text, "Минимум ", ".\n");
  ASSERT_TRUE(values) << where << "\n" << text;
  const auto low = number_of(values->substr(0, values->find(' ')));
  const auto mean = number_of(field(*values, "среднее ", " ").value_or("nan"));
  const auto high = number_of(field(*values + " ", "максимум ", " ").value_or("nan"));
  const double mean_slack = step == 0 ? 0.11 : 0.6;
  EXPECT_NEAR(mean, want.mean, mean_slack) << where << "\n" << text;
  if (step == 0) {
    EXPECT_EQ(*values, fmt::format("{} %, среднее {} %, максимум {} %", metrics_mcp::history::number_text(want.low),
                                   field(*values, "среднее ", " ").value_or(""), metrics_mcp::history::number_text(want.high)))
        << where;
  } else {
    // No figure takes a sample outside the period.
    EXPECT_GE(low, want.low - 0.05) << where;
    EXPECT_LE(high, want.high + 0.05) << where;
  }
  // «Сейчас» takes no sample outside the period.
  const auto newest = newest_inside(c, want);
  if (newest) {
    const auto now = field(text, "\nСейчас ", " %");
    ASSERT_TRUE(now) << where << "\n" << text;
    EXPECT_NEAR(number_of(*now), newest->value, 0.05 + 1e-6) << where << ": wanted the point at " << newest->ts << "\n" << text;
  }
  const std::int32_t offset = metrics_mcp::text_offset(rig.store->store);
  const bool recording = c.series.start > from && c.series.start < to;
  const auto began = field(text, "Запись ряда идёт с ", ": раньше");
  EXPECT_EQ(began.has_value(), recording) << where << "\n" << text;
  if (recording && step == 0) { EXPECT_EQ(*began, metrics_mcp::format_day_time(offset, c.series.start)) << where; }
  if (step == 0) {
    std::string joined;
    for (std::size_t i = 0; i < want.gaps.size() && i < 3; ++i) {
      joined += fmt::format("{}{} — {} ({})", i > 0 ? "; " : "", metrics_mcp::format_day_time(offset, want.gaps[i].from),
                            metrics_mcp::format_day_time(offset, want.gaps[i].to),
                            metrics_mcp::history::duration_text(want.gaps[i].to - want.gaps[i].from));
    }
    if (want.gaps.size() > 3) joined += fmt::format(" и ещё {}", want.gaps.size() - 3);
    const std::string line = want.gaps.empty()
                                 ? (recording ? "Разрывов с начала записи нет." : "Разрывов нет: точки на месте весь период.")
                                 : "Разрывы: " + joined + ".";
    EXPECT_NE(text.find("\n" + line), std::string::npos) << where << ": wanted " << line << "\n" << text;
  }
  // «обычно в это время»: the same hours of the four weeks before, each
  // observation an hour's mean of the samples it holds, the hour that of
  // the newest point the store gives. The hour the period's start cuts holds
  // its samples up to the last whole bucket before the start that the store
  // still holds.
  const std::int64_t window = from - kFourWeeks;
  const std::int64_t start_step = c.held.step_at(from - 1);
  const std::int64_t held_to = start_step == 0 ? from : ms::bucket_start(from, start_step);
  const auto usual = same_hours(c.series.points, window, held_to, newest ? newest->ts : want.newest.ts);
  // A window opening inside an hour with points leaves that hour's part to
  // the layers' step once no finer layer holds it.
  const bool open_head = window % 3600 != 0 && window > c.series.start && c.held.step_at(window) > 0;
  const auto count_text = usual.size() < 5 ? field(text, "набралось наблюдений: ", ".") : field(text, "(наблюдений: ", ")");
  ASSERT_TRUE(count_text) << where << ": wanted " << usual.size() << " observations\n" << text;
  const auto count = static_cast<std::size_t>(std::stoll(*count_text));
  if (open_head) {
    EXPECT_LE(count, usual.size() + 1) << where << "\n" << text;
    EXPECT_GE(count + 1, usual.size()) << where << "\n" << text;
  } else {
    EXPECT_EQ(count, usual.size()) << where << "\n" << text;
    if (usual.size() >= 5) {
      const std::size_t n = usual.size();
      const std::string range = fmt::format("{}–{} %", metrics_mcp::history::number_text(usual[(n - 1) / 4]),
                                            metrics_mcp::history::number_text(usual[3 * (n - 1) / 4]));
      EXPECT_EQ(field(text, "прошлые 4 недели) ", " (").value_or(""), range) << where << "\n" << text;
    }
  }
}

// The report's resources block and the report digest's account of it.
Json check_report(ReportsRig& rig, const Case& c, const ref::Figures& want) {
  const std::string where = c.where() + ", report";
  const auto& [from, to] = c.period;
  const std::int64_t step = c.held.step_at(from);
  const reports::ReportPeriod compare{from - (to - from), from};
  const auto built = rig.run(reports::build::build(rig.context.build, {"all", {from, to}, compare}, false, std::nullopt));
  if (!built) {
    ADD_FAILURE() << where << ": " << built.error();
    return {};
  }
  const auto block = std::ranges::find(built->blocks, reports::BlockId::Resources, &reports::ReportBlock::id);
  // A period without a point measures nothing: the block claims no coverage.
  if (!want.any && block != built->blocks.end() && !block->coverage_gaps) return {};
  if (block == built->blocks.end() || !block->coverage_gaps) {
    ADD_FAILURE() << where << ": no resources block with coverage"
                  << (block == built->blocks.end() ? "" : reports::block_state_text(block->state));
    return {};
  }
  std::vector<ms::Gap> gaps;
  for (const auto& gap : *block->coverage_gaps) gaps.push_back({gap.start, gap.end});
  expect_gaps_agree(gaps, want.gaps, c.held, step, where);
  const bool recording = c.series.start > from && c.series.start < to;
  EXPECT_EQ(block->recorded_from.has_value(), recording) << where;
  if (recording && step == 0) { EXPECT_EQ(block->recorded_from, c.series.start) << where; }
  const Json answer = rig.digest(Json{{"period", {{"from", from}, {"to", to}}}, {"compare", {{"from", compare.from}, {"to", compare.to}}}})
                          .value();
  for (const auto& one : answer["blocks"]) {
    if (one["id"] != "resources") continue;
    const std::int64_t percent = one["coverage"]["percent"].get<std::int64_t>();
    const std::int64_t wanted = std::llround(100.0 * static_cast<double>(want.covered) / static_cast<double>(to - from));
    const std::int64_t slack = coverage_slack(want.gaps.size(), step);
    EXPECT_LE(std::abs(percent - wanted), percent_of(slack, to - from) + 1) << where << " digest";
    if (step == 0) { EXPECT_EQ(one["coverage"]["gaps"].get<std::size_t>(), want.gaps.size()) << where << " digest"; }
  }
  return answer;
}

// The overview's processor tile: its peak, time beyond the norm and newest point.
void check_overview(ReportsRig& rig, const Case& c, const ref::Figures& want) {
  const std::string where = c.where() + ", overview";
  const auto& [from, to] = c.period;
  const auto overview = ms::overview::overview(rig.store->store, from, to);
  ASSERT_TRUE(overview) << where;
  const auto tile = std::ranges::find(overview->tiles, std::string("cpu"), &ms::OverviewGroup::id);
  ASSERT_NE(tile, overview->tiles.end()) << where;
  ASSERT_EQ(tile->max.has_value(), want.any) << where;
  if (!want.any) return;
  const std::int64_t step = c.held.step_at(from);
  // Each bucket only partly beyond the norm, where no finer layer tells
  // which part and the bucket kept no count of it, is told to its step.
  std::int64_t straddling = 0;
  for (std::int64_t b = ms::bucket_start(from, std::max<std::int64_t>(step, 1)); step > 0 && b < std::min(to, c.held.raw_from); b += step) {
    const ref::Figures bucket = ref::reference(c.series.points, b, b + step);
    if (b < c.held.kept_from && bucket.any && bucket.low < kNorm && bucket.high >= kNorm) ++straddling;
  }
  if (step == 0) {
    EXPECT_DOUBLE_EQ(*tile->max, want.high) << where;
  } else {
    // No figure takes a sample outside the period.
    EXPECT_LE(*tile->max, want.high) << where;
  }
  // The buckets at the period's edges give no time beyond.
  EXPECT_LT(std::abs(tile->above_s - want.above_s), 60 + 2 * step + straddling * step) << where << ": wanted " << want.above_s;
  ASSERT_TRUE(tile->current_ts) << where;
  const std::int64_t newest_step = c.held.step_at(want.newest.ts);
  EXPECT_LE(*tile->current_ts, want.newest.ts) << where;
  // The bucket reaching past the period's end gives no point.
  EXPECT_GE(*tile->current_ts, want.newest.ts - 2 * newest_step) << where;
  if (newest_step == 0) { EXPECT_DOUBLE_EQ(*tile->current, want.newest.value) << where; }
  if (const auto newest = newest_inside(c, want)) {
    EXPECT_EQ(*tile->current_ts, newest->ts) << where;
    EXPECT_NEAR(*tile->current, newest->value, 1e-6) << where;
  }
}

// The charts' read: the band before the recording began, then the gaps.
void check_charts(ReportsRig& rig, const Case& c, std::int64_t id, const ref::Figures& want) {
  const auto& [from, to] = c.period;
  std::vector<ms::Gap> wanted = want.gaps;
  const std::int64_t start = std::clamp(c.series.start, from, to);
  if (start > from) wanted.insert(wanted.begin(), ms::Gap{from, start});
  // The step a period's length takes, and the hours of a long chart.
  for (const std::int64_t step : {metrics_mcp::history::step_for(to - from), std::int64_t{3600}}) {
    const std::string where = fmt::format("{}, chart step {}", c.where(), step);
    const auto read = qel_exec_reports::metrics::query::read_points(rig.store->store, id, from, to, step);
    ASSERT_TRUE(read && *read) << where;
    expect_gaps_agree((*read)->gaps, wanted, c.held, c.held.step_at(from), where);
  }
}

// Writes the points before `old_end` as the roll-ups leave them, each layer
// rolled up to there: a month of ten-second points, one roll-up pass a
// bucket, would take minutes to roll.
void write_rolled(ms::MetricsStore& store, std::int64_t id, const std::vector<ms::RawPoint>& old, std::int64_t old_end) {
  for (const ms::Layer layer : {ms::Layer::Minute, ms::Layer::FiveMinute, ms::Layer::Hour}) {
    reports_mcp::testing::must(ms::write_buckets(store, layer, ref::buckets_of(id, old, ms::width_of(layer))));
    reports_mcp::testing::must(ms::write_rollup_watermark(store, layer, old_end));
  }
}

// One case: a series written raw (its days before the last three already
// rolled up), then asked about its periods in each state of the store; the
// report digests of states the raw layer still holds whole are those
// first given.
// `shape`, where given, reshapes the generated series, and its days are
// all rolled up by the store itself.
// With `marks`, the five minutes before each period and after it hold a
// value far from the rest, which no figure of the period may take.
using Shape = void (*)(std::mt19937_64&, ref::Generated&);

void mark_outside(ref::Generated& series, const std::vector<ref::Period>& periods) {
  for (ms::RawPoint& p : series.points) {
    if (std::ranges::any_of(periods, [&](const ref::Period& r) { return (p.ts >= r.to && p.ts < r.to + 300) || (p.ts >= r.from - 300 && p.ts < r.from); })) {
      p.value = 99.5;
    }
  }
}

void run_case(std::uint64_t seed, std::int64_t days, int stops, std::vector<ref::Period> (*periods_of)(std::mt19937_64&, std::int64_t),
              Shape shape = nullptr, bool marks = false) {
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  ref::Generated series = ref::generate(random, days, stops, load);
  if (shape != nullptr) shape(random, series);
  const std::vector<ref::Period> periods = periods_of(random, series.now);
  if (marks) mark_outside(series, periods);
  ReportsRig rig;
  rig.clock->set_unix_seconds(series.now);
  ms::MetricsStore& store = rig.store->store;
  const std::int64_t id = reports_mcp::testing::must(ms::ensure_series(store, "cpu.total", "%", "os_counters"));
  const std::int64_t old_end = shape != nullptr ? series.start : std::max(series.start, ms::bucket_start(series.now - 3 * kDay, 3600));
  const auto split = std::ranges::lower_bound(series.points, old_end, {}, &ms::RawPoint::ts);
  if (split != series.points.begin()) write_rolled(store, id, {series.points.begin(), split}, old_end);
  ref::write_raw(store, id, {split, series.points.end()});
  std::vector<Json> first_digests(periods.size());
  const auto ask_all = [&](const Held& held, const std::string& state) {
    for (std::size_t i = 0; i < periods.size() && !::testing::Test::HasFatalFailure(); ++i) {
      const Case c{series, periods[i], held, state};
      const ref::Figures want = ref::reference(series.points, c.period.from, c.period.to, kNorm);
      check_history(rig, c, want);
      const Json digest = check_report(rig, c, want);
      check_overview(rig, c, want);
      check_charts(rig, c, id, want);
      if (first_digests[i].is_null()) {
        first_digests[i] = digest;
      } else if (held.raw_from == old_end) {
        EXPECT_EQ(digest.dump(1), first_digests[i].dump(1)) << c.where() << ": the report digest changed";
      }
    }
  };
  const Held whole{series.start, old_end, 0, old_end};
  ask_all(whole, "before the roll-up");
  ASSERT_TRUE(ms::rollup::run(store, series.now - kDay, [] { return false; }));
  ask_all(whole, "after the first roll-up pass");
  ASSERT_TRUE(ms::rollup::run(store, series.now, [] { return false; }));
  ask_all(whole, "after the second roll-up pass");
  ASSERT_TRUE(ms::maintenance::run_maintenance(store, series.now, [] { return false; }));
  const auto& keep = store.config().retention;
  ask_all(Held{series.start, series.now - keep.points_raw.count(), series.now - keep.points_1m.count(), old_end}, "after the cut by age");
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "replay with seed " << seed;
}

// Three days of points: periods of every length end in the last two days,
// so that the longer ones hold the recording's start.
std::vector<ref::Period> recent_periods(std::mt19937_64& random, std::int64_t now) {
  std::vector<ref::Period> out;
  for (int i = 0; i < 5; ++i) out.push_back(ref::period_of(random, now));
  return out;
}

// Five weeks of points: a month and a week wholly inside the recording and
// a quarter holding its start, an hour and a day anywhere in it.
std::vector<ref::Period> older_periods(std::mt19937_64& random, std::int64_t now) {
  return {ref::period_of(random, now, 3600, 30 * kDay), ref::period_of(random, now, kDay, 30 * kDay),
          ref::period_of(random, now, 7 * kDay, 20 * kDay), ref::period_of(random, now, 30 * kDay, 4 * kDay),
          ref::period_of(random, now, 90 * kDay, 2 * kDay)};
}

// Stops of one to five minutes across a random minute's or five minutes'
// edge, and runs beyond the norm of half a minute to three inside a
// five-minute bucket, on top of the generated ones.
void stops_across_edges_and_runs(std::mt19937_64& random, ref::Generated& series) {
  const auto at_random = [&](std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low));
  };
  std::vector<ms::Gap> runs;
  for (int i = 0; i < 24; ++i) {
    const std::int64_t edge = ms::bucket_start(at_random(series.start + 600, series.now - 600), i % 2 == 0 ? 60 : 300);
    const std::int64_t lengths[] = {60, 61, 90, 120, 300};
    const std::int64_t length = lengths[random() % std::size(lengths)];
    const std::int64_t begin = edge - at_random(1, length);
    series.stops.push_back({begin, begin + length});
    const std::int64_t bucket = ms::bucket_start(at_random(series.start + 600, series.now - 600), 300);
    const std::int64_t run_length = at_random(30, 180);
    const std::int64_t run_from = bucket + at_random(0, 300 - run_length);
    runs.push_back({run_from, run_from + run_length});
  }
  std::ranges::sort(series.stops, {}, &ms::Gap::from);
  const auto in = [](const std::vector<ms::Gap>& list, std::int64_t ts) {
    return std::ranges::any_of(list, [&](const ms::Gap& g) { return ts >= g.from && ts < g.to; });
  };
  std::erase_if(series.points, [&](const ms::RawPoint& p) { return p.ts != series.start && in(series.stops, p.ts); });
  for (ms::RawPoint& p : series.points) {
    if (in(runs, p.ts)) p.value = 95;
  }
}

// Past periods the cut by age reaches, their ends at random seconds: an
// hour, a day and a week ending two to three days back.
std::vector<ref::Period> cut_periods(std::mt19937_64& random, std::int64_t now) {
  const std::int64_t end = now - 2 * kDay - 3600;
  return {ref::period_of(random, end, 3600, kDay - 3600), ref::period_of(random, end, 3600, kDay - 3600),
          ref::period_of(random, end, kDay, kDay - 3600), ref::period_of(random, end, 7 * kDay, kDay - 3600)};
}

// Periods of an hour, 31 hours and a day ending inside a minute, on a
// minute's edge inside five minutes, on five minutes' edge inside an hour and
// seconds after an hour's start: two to three days back, where the cut left
// minutes, and fifteen to sixteen, where it left five-minute buckets.
std::vector<ref::Period> ends_inside_buckets(std::mt19937_64& random, std::int64_t now) {
  const std::int64_t lengths[] = {3600, 31 * 3600, kDay};
  const auto below = [&](std::int64_t n) { return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n)); };
  std::vector<ref::Period> out;
  for (const std::int64_t back : {2 * kDay + 3600, 15 * kDay}) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::int64_t at = now - back - below(kDay - 7200);
      const std::int64_t to = kind == 0   ? ms::bucket_start(at, 60) + 1 + below(59)
                              : kind == 1 ? ms::bucket_start(at, 300) + 60 * (1 + below(4))
                              : kind == 2 ? ms::bucket_start(at, 3600) + 300 * (1 + below(11))
                                          : ms::bucket_start(at, 3600) + 1 + below(59);
      out.push_back({to - lengths[below(3)], to});
    }
  }
  return out;
}

TEST(PeriodReadersProperty, EveryReaderAgreesWithTheRawPointsOfThreeDays) {
  for (std::uint64_t c = 0; c < 3; ++c) run_case(kSeed + c, 3, 6, recent_periods);
}

TEST(PeriodReadersProperty, EveryReaderAgreesWithTheRawPointsOfFiveWeeks) { run_case(kSeed + 3, 35, 8, older_periods); }

TEST(PeriodReadersProperty, ThePeriodsNewestPointIsTheNewestSampleInsideItWhereverItsEndLies) {
  run_case(kSeed + 6, 18, 4, ends_inside_buckets, nullptr, true);
}

TEST(PeriodReadersProperty, EveryReaderAgreesAfterTheRawCutWithStopsAcrossBucketEdgesAndRunsInsideBuckets) {
  for (std::uint64_t c = 0; c < 2; ++c) run_case(kSeed + 4 + c, 4, 3, cut_periods, stops_across_edges_and_runs);
}

}  // namespace
}  // namespace qel_executor::period_readers_property
