/*
 * Turns the running totals of query statistics into points that cover the time between two
 * snapshots. collect() takes a snapshot, groups it by query hash and database label, compares it
 * with the one kept in QueryStatsState, and asks for the texts of queries it has not met. The
 * state carries the last snapshot, the known hashes and the failure count from call to call, so
 * each source needs its own, used by one call at a time.
 */
#include "qel_exec_history/collector/db/query_stats.hpp"

#include <algorithm>
#include <limits>

#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::db::query_stats {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector::db::query_stats";
constexpr std::uint32_t kDisableAfter = 6;
constexpr std::size_t kTextsPerPass = 50;
// Checked before a batch of texts is added, so the set can pass the limit by up to one batch.
constexpr std::size_t kKnownLimit = 4096;
constexpr std::int64_t kBucket = 300;

// Addition overflows only when both numbers have the same sign, so the sign of b tells which end
// to stop at.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Division rounds towards zero, so negative times need one step down: 1000 gives 900, and -1 gives
// -300, not 0.
std::int64_t floor_bucket(std::int64_t t) {
  const std::int64_t q = t / kBucket;
  return (t % kBucket < 0 ? q - 1 : q) * kBucket;
}

// Plans with the same hash and label are summed, as are databases that share a label. A row
// without a database name goes under kOtherBases.
TotalsMap group_rows(const std::vector<QueryStatsRow>& rows, const BaseLabels& labels) {
  TotalsMap totals;
  for (const auto& row : rows) {
    std::optional<std::string> label;
    if (row.db_name) label = labels.label_of(*row.db_name);
    auto& sum = totals[{row.query_hash, label.value_or(std::string(kOtherBases))}];
    sum.exec_count = add_sat(sum.exec_count, row.execution_count);
    sum.worker_us = add_sat(sum.worker_us, row.total_worker_time);
    sum.elapsed_us = add_sat(sum.elapsed_us, row.total_elapsed_time);
    sum.logical_reads = add_sat(sum.logical_reads, row.total_logical_reads);
  }
  return totals;
}

// The first failure in a row is logged as a warning and later ones at debug level, until a success
// clears the flag. The sixth in a row sets disabled, which nothing here clears again.
void note_failure(QueryStatsState& state, const DbError& error) {
  state.failures = state.failures == std::numeric_limits<std::uint32_t>::max() ? state.failures : state.failures + 1;
  if (state.warned) {
    log::debug(kTarget, "query stats snapshot failed", {{"error", logged_text(error)}});
  } else {
    log::warn(kTarget, "query stats snapshot failed", {{"error", logged_text(error)}});
    state.warned = true;
  }
  if (state.failures >= kDisableAfter) {
    log::warn(kTarget, "query stats disabled until restart: the snapshot query keeps failing", {{"failures", state.failures}});
    state.disabled = true;
  }
}

std::vector<std::string> texts_to_ask(const QueryDiff& diff, const std::set<std::string>& known) {
  std::vector<std::string> taken;
  for (const auto& delta : diff.grown) {
    if (taken.size() == kTextsPerPass) break;
    // One hash may have grown in several databases, so it is also looked up among those already
    // taken. Hashes beyond the cap stay unknown and can be asked in a later pass if they grow
    // again.
    if (known.contains(delta.query_hash) || std::ranges::find(taken, delta.query_hash) != taken.end()) continue;
    taken.push_back(delta.query_hash);
  }
  return taken;
}

// Of rows with one hash the last one answered wins.
std::map<std::string, std::string> texts_by_hash(std::vector<QueryTextRow> rows) {
  std::map<std::string, std::string> texts;
  for (auto& row : rows) texts[row.query_hash] = std::move(row.query_text);
  return texts;
}

}  // namespace

// Compares key by key; a key found only in the previous snapshot is ignored. Executions going from
// 100 to 130 and worker time from 5000 to 6200 give a delta of 30 and 1200.
QueryDiff diff(const TotalsMap& previous, const TotalsMap& current) {
  QueryDiff out;
  for (const auto& [key, now] : current) {
    const auto it = previous.find(key);
    if (it == previous.end()) {
      // A new key has no baseline. Its totals may reach back before the interval, so it is only
      // counted and gives its first delta next time.
      ++out.fresh;
      continue;
    }
    const auto& before = it->second;
    // One falling counter is enough to discard the whole key for this interval, as when a plan
    // leaves the cache. The new totals become its baseline.
    if (now.exec_count < before.exec_count || now.worker_us < before.worker_us || now.elapsed_us < before.elapsed_us ||
        now.logical_reads < before.logical_reads) {
      out.reset.push_back(key);
      continue;
    }
    if (now == before) continue;
    out.grown.push_back(QueryDelta{key.first, key.second, now.exec_count - before.exec_count,
                                   now.worker_us - before.worker_us, now.elapsed_us - before.elapsed_us,
                                   now.logical_reads - before.logical_reads});
  }
  return out;
}

// Returns no points when disabled, on failure and for the first snapshot. drop_connection tells
// the caller that a query on this connection failed.
QueryStatsOutcome collect(QueryStatsState& state, DbPoller& poller, std::int64_t now) {
  if (state.disabled) return {};
  auto snapshot = poller.snapshot_query_stats();
  if (!snapshot) {
    note_failure(state, snapshot.error());
    return {.points = {}, .drop_connection = true};
  }
  // A snapshot without a value is neither success nor failure and leaves the state as it was.
  if (!*snapshot) return {};
  if (state.warned) log::info(kTarget, "query stats restored");
  state.warned = false;
  state.failures = 0;

  // The new snapshot becomes the baseline before anything else is done, so a later failure to read
  // texts cannot make the same growth count twice.
  auto old = std::exchange(state.previous, QuerySnapshot{now, group_rows(**snapshot, state.labels)});
  const auto& fresh = *state.previous;
  if (!old) {
    log::info(kTarget, "query stats: first snapshot taken, deltas start with the next one", {{"queries", fresh.totals.size()}});
    return {};
  }
  const QueryDiff changes = diff(old->totals, fresh.totals);
  if (!changes.reset.empty()) {
    log::info(kTarget, "query stats: counters dropped for some queries; those start over",
              {{"reset", changes.reset.size()}, {"total", fresh.totals.size()}});
  }
  log::debug(kTarget, "query stats delta",
             {{"grown", changes.grown.size()},
              {"fresh", changes.fresh},
              {"reset", changes.reset.size()},
              {"interval_s", now - old->taken_at}});

  QueryStatsOutcome outcome;
  std::map<std::string, std::string> texts;
  if (const auto asked = texts_to_ask(changes, state.known_hashes); !asked.empty()) {
    auto answer = poller.read_query_texts(asked);
    if (!answer) {
      log::warn(kTarget, "query texts not read; points are written without them",
                {{"error", logged_text(answer.error())}, {"asked", asked.size()}});
      // The deltas are already known, so the points are still returned, only without texts.
      outcome.drop_connection = true;
    } else {
      // The whole set is forgotten at once; texts of queries that are still growing are then asked
      // for again.
      if (state.known_hashes.size() >= kKnownLimit) state.known_hashes.clear();
      texts = texts_by_hash(std::move(*answer));
      // Only hashes that got a text are remembered, so an unanswered one can be asked again.
      for (const auto& [hash, text] : texts) state.known_hashes.insert(hash);
      log::info(kTarget, "query stats: texts read for queries seen for the first time",
                {{"asked", asked.size()}, {"found", texts.size()}});
    }
  }

  // Points carry the start of the interval, not its end: a previous snapshot at 1000 gives 900.
  const std::int64_t bucket = floor_bucket(old->taken_at);
  for (const auto& delta : changes.grown) {
    const auto text = texts.find(delta.query_hash);
    outcome.points.push_back(QueryStatPoint{
        .query_hash = delta.query_hash,
        .database = delta.base,
        .text = text == texts.end() ? std::nullopt : std::optional<std::string>(text->second),
        .ts = bucket,
        .exec_count = delta.exec_count,
        .worker_us = delta.worker_us,
        .elapsed_us = delta.elapsed_us,
        .logical_reads = delta.logical_reads,
    });
  }
  return outcome;
}

}  // namespace qel_exec_history::collector::db::query_stats
