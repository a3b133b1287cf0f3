#include "qel_exec_history/oslog/cron.hpp"

#include <fmt/format.h>

#include <set>

#include "oslog/fold.hpp"
#include "oslog/handover.hpp"
#include "oslog/postgres.hpp"
#include "oslog/stored_label.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::oslog::cron {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kTarget = "qel::oslog";
constexpr std::string_view kJob = "oslog";
constexpr std::int64_t kHeartbeatAge = 90;

// How many moments a channel's regained read looks through for the record
// ids it wrote before; a day of folded moments stays well below it.
constexpr std::uint64_t kStoredMomentsRead = 100'000;

// An information line is kept only where the dictionary explains it, at
// the level its entry gives.
bool raise_information(OsEvent& event, const File& dictionary) {
  if (event.level != OsEventLevel::Info) return true;
  if (!explains_information(dictionary, event)) return false;
  event.level = *lookup_entry(dictionary, event)->info_as;
  return true;
}

std::chrono::milliseconds since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
}

ms::StoreResult<void> write_with_retry(OslogTask& task, const std::vector<ms::Moment>& moments,
                                       const std::vector<ms::MomentAmendment>& amended,
                                       const std::vector<std::pair<std::string, std::string>>& meta) {
  const auto start = task.clock->steady_now();
  const auto& policy = task.config.busy_retry;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto written = ms::moments::write_moments_and_meta(*task.store, moments, amended, meta);
    if (written) {
      ms::busy::log_busy_end(kJob, attempt, since(*task.clock, start), ms::busy::kWentThrough);
      return written;
    }
    if (attempt >= policy.attempts || !ms::busy::is_busy(written.error())) {
      ms::busy::log_busy_end(kJob, attempt, since(*task.clock, start), ms::busy::kGivenUp);
      return written;
    }
    ms::busy::log_retry(policy, kJob, attempt, written.error());
    task.pause(policy.pause);
  }
}

OsLogError store_error(const ms::MetricsStoreError& e) { return OsLogError(OsLogError::Kind::Store, to_string(e)); }

std::string access_key(const OsLogSource& source) { return std::string(kAccessKey) + "." + source.channel(); }

// The access the channel was last read with; a store from before the
// channels kept their own has only the common one.
ms::StoreResult<std::optional<std::string>> stored_access(ms::MetricsStore& store, const OsLogSource& source) {
  auto own = store.meta_get(access_key(source));
  if (!own || *own) return own;
  return store.meta_get(kAccessKey);
}

// The record ids of the channel's moments from `since` on, as their details name them.
ms::StoreResult<std::set<std::string>> stored_record_ids(ms::MetricsStore& store, const std::string& channel, std::int64_t since) {
  const std::vector<std::string> kinds = {"oslog"};
  auto rows = ms::moments::moments_of_kinds(store, since, INT64_MAX, kinds, kStoredMomentsRead);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::string prefix = fmt::format("Журнал: {}, запись ", channel);
  std::set<std::string> ids;
  for (const auto& row : *rows) {
    const std::string_view details = row.moment.details ? std::string_view(*row.moment.details) : std::string_view();
    const auto at = details.find(prefix);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = details.substr(at + prefix.size());
    ids.emplace(rest.substr(0, rest.find('\n')));
  }
  return ids;
}

std::expected<OslogRoundCounters, OsLogError> source_step(OslogTask& task, OsLogSource& source) {
  const auto start = task.clock->steady_now();
  const auto now = task.clock->now();
  const std::string key = "oslog.bookmark." + source.channel();
  auto bookmark = task.store->meta_get(key);
  if (!bookmark) return std::unexpected(store_error(bookmark.error()));
  auto access = stored_access(*task.store, source);
  if (!access) return std::unexpected(store_error(access.error()));
  const std::string handover_key = handover::key_of(source.channel());
  auto handed = task.store->meta_get(handover_key);
  if (!handed) return std::unexpected(store_error(handed.error()));
  // An account that now reads the whole channel reads its last day again,
  // for the entries of others it could not see, skipping what it wrote.
  const bool regained = *access == "unreadable" && source.complete();
  std::set<std::string> written_ids;
  if (regained) {
    const std::int64_t from = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() - kFirstReadSeconds;
    auto ids = stored_record_ids(*task.store, source.channel(), from);
    if (!ids) return std::unexpected(store_error(ids.error()));
    written_ids = std::move(*ids);
  }

  // Page after page up to the newest entry, so that a burst never holds
  // back what came after it; repeats fold over all the pages. Each page goes
  // on from where the one before ended, so the round reads each entry once
  // and ends at the journal's end or at a run of entries stamped after it
  // began that reaches the journal's end.
  OslogRoundCounters counters;
  const auto started_usec = std::chrono::floor<std::chrono::microseconds>(now.time_since_epoch()).count();
  fold::MomentFold fold(task.dictionary, source.channel(), fold::kMaxStepMoments, started_usec);
  std::optional<std::string> at = regained ? std::nullopt : *bookmark;
  std::optional<std::string> new_bookmark;
  const auto watched = source.watched_sources();
  postgres::Messages messages(task.dictionary, handover::read(*handed));
  const auto fold_events = [&](std::vector<OsEvent> events) {
    std::vector<OsEvent> kept;
    for (auto& e : events) {
      if (written_ids.contains(e.record_id)) continue;
      if (raise_information(e, task.dictionary) && keep_event(e, watched)) kept.push_back(std::move(e));
    }
    counters.kept += kept.size();
    fold.add(std::move(kept));
  };
  OsRead from{.now = now, .started = start};
  for (;;) {
    from.bookmark = at ? std::optional<std::string_view>(*at) : std::nullopt;
    auto batch = source.read_page(from);
    if (!batch) return std::unexpected(batch.error());
    counters.read += batch->events.size();
    fold_events(messages.add(std::move(batch->events)));
    if (batch->bookmark) new_bookmark = batch->bookmark;
    if (!batch->more || batch->waits || !batch->resume) break;
    at = batch->resume;
    from.resumed = true;
  }
  fold_events(messages.rest());
  const auto moments = fold.moments(messages.late());
  counters.written = moments.size();
  auto amended = handover::amendments(*task.store, messages.continued());
  if (!amended) return std::unexpected(store_error(amended.error()));
  const std::string readable = source.complete() ? "readable" : "unreadable";
  std::vector<std::pair<std::string, std::string>> meta;
  if (new_bookmark) meta.emplace_back(key, *new_bookmark);
  meta.emplace_back(std::string(kAccessKey), readable);
  meta.emplace_back(access_key(source), readable);
  meta.emplace_back(handover_key, handover::text_of(messages.handover(), fold));
  // The moments, the lines added to earlier ones and the bookmark that
  // covers them land together or not at all.
  if (auto written = write_with_retry(task, moments, *amended, meta); !written) {
    return std::unexpected(store_error(written.error()));
  }

  log::info(kTarget, "oslog round: source done",
            {{"source", source.channel()},
             {"read", counters.read},
             {"kept", counters.kept},
             {"written", counters.written},
             {"bookmark", new_bookmark.value_or("-")},
             {"duration_ms", static_cast<std::int64_t>(since(*task.clock, start).count())}});
  return counters;
}

}  // namespace

std::vector<ms::Moment> build_moments(std::vector<OsEvent> events, const File& dictionary) {
  fold::MomentFold fold(dictionary, events.empty() ? std::string() : events.front().channel);
  fold.add(std::move(events));
  return fold.moments();
}

OslogRoundCounters round(OslogTask& task) {
  if (!task.store) {
    auto opened = ms::MetricsStore::open(task.store_path, {}, task.clock);
    if (!opened) {
      log::warn(kTarget, "oslog cron: metrics store not opened; retry next round",
                {{"path", task.store_path.string()}, {"error", to_string(opened.error())}});
      return {};
    }
    task.store.emplace(std::move(*opened));
  }
  const std::int64_t now = qel_platform::unix_seconds(*task.clock);
  if (ms::single_writer::service_owns_store(*task.store, task.config.is_service, now, kHeartbeatAge, task.version)) {
    log::info(kTarget, "oslog round skipped: service heartbeat is fresh");
    return {};
  }
  const auto start = task.clock->steady_now();
  // Moments stored before moments kept their labels get them, once, so
  // that a label's moments of all rounds are one group.
  if (auto labelled = stored_label::fill(*task.store); !labelled) {
    log::warn(kTarget, "oslog round: stored moments not labelled; retry next round", {{"error", to_string(labelled.error())}});
  } else if (*labelled > 0) {
    log::info(kTarget, "oslog round: stored moments labelled", {{"moments", static_cast<std::uint64_t>(*labelled)}});
  }
  OslogRoundCounters counters;
  for (const auto& source : task.sources) {
    auto step = source_step(task, *source);
    if (!step) {
      log::warn(kTarget, "oslog round: source failed", {{"source", source->channel()}, {"error", step.error().text()}});
      ++counters.failed_sources;
      continue;
    }
    counters.read += step->read;
    counters.kept += step->kept;
    counters.written += step->written;
  }
  log::info(kTarget, "oslog round finished",
            {{"read", counters.read},
             {"kept", counters.kept},
             {"written", counters.written},
             {"failed_sources", counters.failed_sources},
             {"duration_ms", static_cast<std::int64_t>(since(*task.clock, start).count())}});
  return counters;
}

}  // namespace qel_exec_history::oslog::cron
