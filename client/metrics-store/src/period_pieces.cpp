#include "period_pieces.hpp"
#include "period_beyond.hpp"
#include "period_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <string>

#include "qel_metrics_store/store.hpp"
#include "sql.hpp"

namespace qel_metrics_store::period_pieces {

namespace {

using period_rows::Piece;

using Fullest = std::array<std::int64_t, 4>;

StoreResult<void> walk(const period_rows::Source& source, Layer coarsest, std::int64_t from, std::int64_t to,
                       std::vector<Piece>& out) {
  return series_read::walk_layers(
      coarsest, from, to,
      [&](Layer part, std::int64_t start, std::int64_t end) -> StoreResult<std::optional<std::int64_t>> {
        auto any = source.append(part, start, end, out);
        if (!any) return std::unexpected(std::move(any.error()));
        return *any ? std::optional(out.back().point.ts) : std::nullopt;
      },
      [&](Layer part, std::int64_t start, std::int64_t end) { return source.holds(part, start, end); });
}

// The samples of the fullest bucket of each layer in a read: what a whole
// bucket of the series holds, whether it is sampled each raw step, each
// minute or once an hour.
// A bucket of more samples than raw steps is a measuring stretch, sampled
// faster than the collector's ticks: it is whole, and no measure of the
// others, which would all seem to miss time beside it.
Fullest fullest(const std::vector<Piece>& pieces) {
  Fullest most{};
  for (const Piece& piece : pieces) {
    auto& m = most[static_cast<std::size_t>(piece.layer)];
    m = std::max(m, std::min(piece.samples, width_of(piece.layer) / width_of(Layer::Raw)));
  }
  return most;
}

// The seconds of its step a bucket's samples leave uncovered. One sample
// fewer than the fullest is how sampling falls on a bucket's edges, so a
// bucket misses time only from two missing samples on.
std::int64_t missing_seconds(const Piece& piece, const Fullest& most) {
  if (piece.layer == Layer::Raw) return 0;
  const std::int64_t full = most[static_cast<std::size_t>(piece.layer)];
  if (piece.samples + 2 > full) return 0;
  const std::int64_t width = width_of(piece.layer);
  return width - std::max<std::int64_t>(piece.samples, 0) * width / full;
}

// A read holding fewer buckets of a layer than this is no measure of a
// whole bucket: the buckets beside them, this many each way, tell it too.
constexpr std::int64_t kFewBuckets = 12;

// The fullest bucket of `layer` over [low, high).
StoreResult<std::int64_t> fullest_within(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t low,
                                         std::int64_t high) {
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT MAX(sample_count) FROM {} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3", table_of(each));
  });
  auto statement = store.statements().get(texts[static_cast<std::size_t>(layer)]);
  if (!statement) return std::unexpected(std::move(statement.error()));
  sql::Statement& st = **statement;
  if (auto bound = st.rebind({series_id, low, high}); !bound) return std::unexpected(std::move(bound.error()));
  auto row = st.step();
  if (!row) return std::unexpected(std::move(row.error()));
  const std::int64_t most = *row && !st.is_null(0) ? st.column_int(0) : 0;
  st.reset();
  return most;
}

// The fullest bucket of `layer` beside its first and its last bucket in a
// read, `first` and `last`: a lone rolled hour, cut short by a stop, is
// judged against its neighbours rather than itself. Only the buckets this
// many each way of those two are asked: the read's own are counted already,
// and a day's read with a few five-minute buckets at each end reads none of
// the day's between.
StoreResult<std::int64_t> fullest_beside(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t first,
                                         std::int64_t last) {
  const std::int64_t width = width_of(layer);
  const std::int64_t reach = kFewBuckets * width;
  const auto low = [&](std::int64_t t) { return t > std::numeric_limits<std::int64_t>::min() + reach ? t - reach : t; };
  const auto high = [&](std::int64_t t) {
    return t < std::numeric_limits<std::int64_t>::max() - reach - width ? t + reach + width : t;
  };
  if (low(last) <= high(first)) return fullest_within(store, layer, series_id, low(first), high(last));
  // The two stretches in one statement: one run of it, a seek each.
  static const auto texts = sql::per_layer([](Layer each) {
    return fmt::format("SELECT MAX(IFNULL((SELECT MAX(sample_count) FROM {0} WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3), 0), "
                       "IFNULL((SELECT MAX(sample_count) FROM {0} WHERE series_id = ?1 AND ts >= ?4 AND ts < ?5), 0))",
                       table_of(each));
  });
  auto most = sql::cached_int(store.statements(), texts[static_cast<std::size_t>(layer)],
                              {series_id, low(first), high(first), low(last), high(last)});
  if (!most) return std::unexpected(MetricsStoreError(std::move(most.error())));
  return most->value_or(0);
}

// The fullest buckets beside a layer's ends already asked in a read, by
// layer and ends: a refining pass mostly keeps a layer's ends.
using BesideAsked = std::map<std::tuple<std::size_t, std::int64_t, std::int64_t>, std::int64_t>;

// What a whole bucket of each layer holds: its fullest bucket in the read
// or, where the read holds few of them, beside it.
StoreResult<Fullest> whole(const period_rows::Source& source, const std::vector<Piece>& pieces, const Fullest& most,
                           BesideAsked& asked) {
  Fullest out = most;
  for (std::size_t level = 1; level < out.size(); ++level) {
    const auto layer = static_cast<Layer>(level);
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (const Piece& piece : pieces) {
      if (piece.layer != layer) continue;
      if (count++ == 0) first = piece.point.ts;
      last = piece.point.ts;
    }
    // A read that holds a bucket as full as any can be needs no neighbours.
    const std::int64_t cap = width_of(layer) / width_of(Layer::Raw);
    if (count == 0 || count >= kFewBuckets || out[level] >= cap) continue;
    const auto key = std::tuple{level, first, last};
    auto known = asked.find(key);
    if (known == asked.end()) {
      auto beside = fullest_beside(source.store(), layer, source.series_id(), first, last);
      if (!beside) return std::unexpected(std::move(beside.error()));
      known = asked.emplace(key, *beside).first;
    }
    out[level] = std::max(out[level], std::min(known->second, cap));
  }
  return out;
}

// What a whole bucket of each layer would hold as `whole` says (`judged`), and for
// hours, what the read's finer layers say, since the one rolled hour of a
// new recording is no measure of itself. Reading again only finds the
// truth, so this may expect more than a bucket holds.
Fullest expected(const std::vector<Piece>& pieces, const Fullest& most, const Fullest& judged) {
  Fullest out = judged;
  const auto hour = static_cast<std::size_t>(Layer::Hour);
  if (std::ranges::count(pieces, Layer::Hour, &Piece::layer) != 1) return out;
  std::vector<std::int64_t> raw_times;
  for (const Piece& piece : pieces) {
    if (piece.layer == Layer::Raw) raw_times.push_back(piece.point.ts);
  }
  const std::int64_t raw_step = raw_times.size() > 1 ? series_read::raw_spacing(raw_times) : 0;
  const std::int64_t width = width_of(Layer::Hour);
  if (raw_step > 0) out[hour] = std::max(out[hour], width / raw_step);
  for (std::size_t finer = 1; finer < hour; ++finer) {
    out[hour] = std::max(out[hour], most[finer] * width / width_of(static_cast<Layer>(finer)));
  }
  return out;
}

// The samples a bucket lacks against what a whole one would hold.
std::int64_t short_by(const Piece& piece, const Fullest& expect) {
  if (piece.layer == Layer::Raw) return 0;
  return std::max<std::int64_t>(0, expect[static_cast<std::size_t>(piece.layer)] - piece.samples);
}

// Which pieces are buckets inside [from, to) that may miss time and have
// not yet been found missing in the finer layers too. Judged against what
// the finer layers expect, since reading them again only finds the truth; a
// bucket no finer layer holds is then judged by its own layer alone. One
// sample short is how sampling falls on a bucket's edges, unless the piece
// beside it misses more or was read again: a stop across their edge may
// have taken that sample. A whole bucket beside a gap is read again too:
// its samples tell to the second where the gap begins or ends.
std::vector<bool> to_refine(const std::vector<Piece>& pieces, const Fullest& expect, std::int64_t from, std::int64_t to) {
  std::vector<bool> marks(pieces.size(), false);
  const auto strong = [&](std::size_t i) { return short_by(pieces[i], expect) >= 2; };
  const auto beside = [&](std::size_t i, std::size_t j) { return pieces[j].layer < pieces[i].layer || strong(j); };
  const auto end_of = [&](std::size_t i) {
    const Piece& p = pieces[i];
    return p.layer == Layer::Raw ? p.point.ts + width_of(Layer::Raw) : series_read::after_bucket(p.point.ts, p.layer, to);
  };
  const auto by_gap = [&](std::size_t i) {
    const std::int64_t before = i == 0 ? from : end_of(i - 1);
    const std::int64_t after = i + 1 == pieces.size() ? to : pieces[i + 1].point.ts;
    return pieces[i].point.ts - before >= series_read::kShortestGap || after - end_of(i) >= series_read::kShortestGap;
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.settled || piece.layer == Layer::Raw || piece.point.ts < from ||
        series_read::after_bucket(piece.point.ts, piece.layer, to) > to) {
      continue;
    }
    const std::int64_t lacks = short_by(piece, expect);
    marks[i] = lacks >= 2 || by_gap(i) ||
               (lacks == 1 && ((i > 0 && beside(i, i - 1)) || (i + 1 < pieces.size() && beside(i, i + 1))));
  }
  return marks;
}

// A bucket inside the period that misses time is read again from the finer
// layers that still hold its stretch, so that a stop shorter than the bucket
// is found where it lies; the finer buckets are judged alike in turn. Answers
// what a whole bucket of each layer holds.
StoreResult<Fullest> refine(const period_rows::Source& source, std::int64_t from, std::int64_t to,
                            std::vector<Piece>& pieces) {
  Fullest most = fullest(pieces);
  // Each pass reads marked buckets one layer finer, and a bucket read again
  // may mark the whole one beside it: a few passes beyond the layers' count
  // bound what a stop at a bucket's edge asks.
  constexpr int kPasses = 3 * static_cast<int>(Layer::Hour);
  BesideAsked asked;
  for (int pass = 0; pass < kPasses; ++pass) {
    auto judged = whole(source, pieces, most, asked);
    if (!judged) return judged;
    const std::vector<bool> marks = to_refine(pieces, expected(pieces, most, *judged), from, to);
    if (std::ranges::none_of(marks, [](bool m) { return m; })) return judged;
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Piece& piece = pieces[i];
      if (!marks[i]) {
        out.push_back(piece);
        continue;
      }
      const auto finer = static_cast<Layer>(static_cast<int>(piece.layer) - 1);
      const std::size_t before = out.size();
      const std::int64_t end = series_read::after_bucket(piece.point.ts, piece.layer, to);
      if (auto walked = walk(source, finer, piece.point.ts, end, out); !walked) {
        return std::unexpected(std::move(walked.error()));
      }
      // The finer layers stand for the bucket only where they still hold
      // every sample it counts: the cut by age may have taken the head of
      // its stretch, which is no gap.
      std::int64_t held = 0;
      for (std::size_t j = before; j < out.size(); ++j) held += out[j].samples;
      if (out.size() > before && held >= piece.samples) continue;
      out.resize(before);
      piece.settled = true;
      out.push_back(piece);
    }
    pieces = std::move(out);
    most = fullest(pieces);
  }
  return whole(source, pieces, most, asked);
}

// The series' sampling step as the read shows it: a layer shows it by its
// whole bucket's samples, raw points by their spacing; the least of them,
// as a series sampled each minute fills a five-minute bucket with five and
// an imported hour holds one. Never below the raw layer's step, so that a
// measuring stretch makes no other point shorter.
std::int64_t sample_step(const std::vector<std::int64_t>& raw_times, const Fullest& whole_samples) {
  std::int64_t step = std::numeric_limits<std::int64_t>::max();
  if (raw_times.size() > 1) step = series_read::raw_spacing(raw_times);
  for (std::size_t level = 1; level < whole_samples.size(); ++level) {
    if (whole_samples[level] > 0) step = std::min(step, width_of(static_cast<Layer>(level)) / whole_samples[level]);
  }
  return step == std::numeric_limits<std::int64_t>::max() ? width_of(Layer::Raw) : std::max(step, width_of(Layer::Raw));
}

// Each bucket's samples' stretch, from its first sample to the end of its
// last one's step, and the buckets reaching past the period.
void mark_spans_and_edges(const std::vector<Piece>& pieces, std::int64_t from, std::int64_t to, PeriodPoints& out) {
  const bool any_span = std::ranges::any_of(pieces, &Piece::kept_times);
  const bool any_edge = std::ranges::any_of(pieces, [&](const Piece& p) { return reaches_past(p.layer, p.point.ts, from, to); });
  if (any_span) out.spans.reserve(pieces.size());
  if (any_edge) out.edges.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    if (any_edge) out.edges.push_back(reaches_past(piece.layer, piece.point.ts, from, to));
    if (!any_span) continue;
    if (!piece.kept_times()) {
      out.spans.emplace_back();
      continue;
    }
    // The last sample holds its step, past the bucket's end too.
    const std::int64_t end = series_read::after_bucket(piece.point.ts, piece.layer, std::numeric_limits<std::int64_t>::max());
    const std::int64_t start = std::clamp(piece.first_ts, piece.point.ts, end - 1);
    const std::int64_t last = std::clamp(piece.last_ts, start, end - 1);
    out.spans.push_back({start, last + out.sample_step_s});
  }
}

// A bucket whose samples' stretch is known misses only what its samples
// leave of that stretch, and from a minute on: less is a missed sample.
void keep_inner_missing(const std::vector<Piece>& pieces, PeriodPoints& out) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!out.spans[i].known()) continue;
    const std::int64_t inner = out.spans[i].to - out.spans[i].from - pieces[i].samples * out.sample_step_s;
    const std::int64_t lacks = inner >= series_read::kShortestGap ? inner : 0;
    if (out.missing.empty() && lacks == 0) continue;
    if (out.missing.empty()) out.missing.assign(pieces.size(), 0);
    out.missing[i] = lacks;
  }
}

}  // namespace

StoreResult<PeriodPoints> read(const period_rows::Source& source, Layer coarsest, std::int64_t from, std::int64_t to,
                               std::optional<series_read::Level> level) {
  std::vector<Piece> pieces;
  // The period's buckets and the raw points of about one bucket past the
  // newest: grown from nothing, a quarter's read would copy its pieces
  // several times over. A period of centuries reserves no more than a
  // quarter's room.
  constexpr std::int64_t kMostReserved = 1 << 16;
  const std::int64_t width = width_of(coarsest);
  if (to > from) {
    pieces.reserve(static_cast<std::size_t>(std::min((to - from) / width + width / width_of(Layer::Raw) + 1, kMostReserved)));
  }
  if (auto walked = walk(source, coarsest, from, to, pieces); !walked) return std::unexpected(std::move(walked.error()));
  auto most = refine(source, from, to, pieces);
  if (!most) return std::unexpected(std::move(most.error()));
  PeriodPoints out;
  out.points.reserve(pieces.size());
  out.times.reserve(pieces.size());
  out.samples.reserve(pieces.size());
  std::vector<std::int64_t> raw_times;
  bool any_missing = false;
  for (const Piece& piece : pieces) {
    out.points.push_back(piece.point);
    out.times.push_back(piece.point.ts);
    out.samples.push_back(piece.samples);
    any_missing = any_missing || missing_seconds(piece, *most) > 0;
    if (piece.layer == Layer::Raw) raw_times.push_back(piece.point.ts);
    if (out.runs.empty() || out.runs.back().layer != piece.layer) out.runs.push_back({piece.layer, 0, width_of(piece.layer)});
    ++out.runs.back().points;
  }
  if (any_missing) {
    out.missing.reserve(pieces.size());
    for (const Piece& piece : pieces) out.missing.push_back(missing_seconds(piece, *most));
  }
  // Raw points all stand for the series' own spacing.
  if (!raw_times.empty()) {
    const std::int64_t raw_step = series_read::raw_spacing(raw_times);
    for (auto& run : out.runs) {
      if (run.layer == Layer::Raw) run.step_s = raw_step;
    }
  }
  out.sample_step_s = sample_step(raw_times, *most);
  mark_spans_and_edges(pieces, from, to, out);
  if (!out.spans.empty()) keep_inner_missing(pieces, out);
  if (level) {
    auto beyond = period_beyond::time_beyond(source.store(), source.series_id(), out, from, to, *level, source.oldest());
    if (!beyond) return std::unexpected(std::move(beyond.error()));
    out.beyond_s = *beyond;
  }
  return out;
}

}  // namespace qel_metrics_store::period_pieces
