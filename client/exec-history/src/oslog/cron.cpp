#include "qel_exec_history/oslog/cron.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "qel_base/unicode.hpp"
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

struct Explained {
  const OsEvent* event;
  const Entry* entry;
  std::optional<std::string> report;  // the other lines of its kernel report
};

// The kernel writes one report (an out-of-memory kill, a stack trace) as
// many lines at once; the lines of one run belong together.
constexpr std::int64_t kReportGap = 1;

bool is_kernel_line(const OsEvent& e) { return e.journal && e.source == "kernel"; }

// Each kernel report becomes its explained headlines, the report's other
// lines folded into the headline before them (the first one for the lines
// that lead up to it). A report without a headline keeps its errors; its
// warnings are no moments.
std::vector<Explained> fold_kernel_reports(const std::vector<OsEvent>& events, const File& dictionary) {
  std::vector<Explained> out;
  for (std::size_t i = 0; i < events.size();) {
    if (!is_kernel_line(events[i])) {
      out.push_back({&events[i], lookup_entry(dictionary, events[i]), std::nullopt});
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < events.size() && is_kernel_line(events[end]) && events[end].ts - events[end - 1].ts <= kReportGap) ++end;
    std::vector<Explained> run;
    for (std::size_t k = i; k < end; ++k) run.push_back({&events[k], lookup_entry(dictionary, events[k]), std::nullopt});
    const auto first = std::ranges::find_if(run, [](const Explained& x) { return x.entry != nullptr; });
    if (first == run.end()) {
      for (auto& x : run) {
        if (x.event->level != OsEventLevel::Warning) out.push_back(std::move(x));
      }
    } else {
      std::map<const Explained*, std::vector<const OsEvent*>> folded;
      const Explained* headline = &*first;
      for (const auto& x : run) {
        if (x.entry != nullptr) headline = &x;
        else folded[headline].push_back(x.event);
      }
      for (auto& x : run) {
        if (x.entry == nullptr) continue;
        if (const auto it = folded.find(&x); it != folded.end()) x.report = report_lines(it->second);
        out.push_back(std::move(x));
      }
    }
    i = end;
  }
  return out;
}

// An information line is kept only where the dictionary explains it, at
// the level its entry gives.
bool raise_information(OsEvent& event, const File& dictionary) {
  if (event.level != OsEventLevel::Info) return true;
  const Entry* entry = lookup_entry(dictionary, event);
  if (entry == nullptr || !entry->info_as) return false;
  event.level = *entry->info_as;
  return true;
}

std::string label_of(const OsEvent& e, const Entry* entry) {
  if (entry != nullptr) return entry->title;
  if (e.code) return std::to_string(*e.code);
  const std::string line = first_line(e.message ? *e.message : e.data);
  std::size_t offset = 0;
  for (int n = 0; offset < line.size() && n < 40; ++n) offset += qel_base::unicode::decode_at(line, offset).length;
  return line.substr(0, offset);
}

ms::Moment moment_of(const Explained& x, std::string title, std::string details) {
  return {.kind = "oslog",
          .level = std::string(level_text(x.event->level)),
          .source = x.event->source,
          .ts = x.event->ts,
          .title = std::move(title),
          .details = std::move(details),
          .infobase = std::nullopt};
}

ms::Moment summary_of(const std::vector<Explained>& group) {
  // Latest: the last of the greatest times; earliest: the first of the smallest.
  const Explained* latest = &group.front();
  const Explained* earliest = &group.front();
  for (const auto& x : group) {
    if (x.event->ts >= latest->event->ts) latest = &x;
    if (x.event->ts < earliest->event->ts) earliest = &x;
  }
  const std::string extra = fmt::format("Повторов: {}, первое {}, последнее {}", group.size(),
                                        utc_text(earliest->event->ts), utc_text(latest->event->ts));
  return moment_of(*latest, fmt::format("{} — повторилось {} раз", event_title(*latest->event, latest->entry), group.size()),
                   event_details(*latest->event, latest->entry, extra));
}

std::chrono::milliseconds since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
}

ms::StoreResult<void> write_with_retry(OslogTask& task, const std::vector<ms::Moment>& moments,
                                       const std::vector<std::pair<std::string, std::string>>& meta) {
  const auto start = task.clock->steady_now();
  const auto& policy = task.config.busy_retry;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto written = ms::moments::write_moments_and_meta(*task.store, moments, meta);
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

std::expected<OslogRoundCounters, OsLogError> source_step(OslogTask& task, OsLogSource& source) {
  const auto start = task.clock->steady_now();
  const std::string key = "oslog.bookmark." + source.channel();
  auto bookmark = task.store->meta_get(key);
  if (!bookmark) return std::unexpected(store_error(bookmark.error()));
  auto batch = source.read(*bookmark ? std::optional<std::string_view>(**bookmark) : std::nullopt, task.clock->now());
  if (!batch) return std::unexpected(batch.error());

  std::vector<OsEvent> kept;
  const auto watched = source.watched_sources();
  for (auto& e : batch->events) {
    if (raise_information(e, task.dictionary) && keep_event(e, watched)) kept.push_back(std::move(e));
  }
  const auto moments = build_moments(kept, task.dictionary);
  std::vector<std::pair<std::string, std::string>> meta;
  if (batch->bookmark) meta.emplace_back(key, *batch->bookmark);
  meta.emplace_back(std::string(kAccessKey), source.complete() ? "readable" : "unreadable");
  // The moments and the bookmark that covers them land together or not at all.
  if (auto written = write_with_retry(task, moments, meta); !written) return std::unexpected(store_error(written.error()));

  OslogRoundCounters counters{.read = batch->events.size(), .kept = kept.size(), .written = moments.size()};
  log::info(kTarget, "oslog round: source done",
            {{"source", source.channel()},
             {"read", counters.read},
             {"kept", counters.kept},
             {"written", counters.written},
             {"bookmark", batch->bookmark.value_or("-")},
             {"duration_ms", static_cast<std::int64_t>(since(*task.clock, start).count())}});
  return counters;
}

}  // namespace

std::vector<ms::Moment> build_moments(const std::vector<OsEvent>& events, const File& dictionary) {
  std::map<std::string, std::vector<Explained>> groups;
  for (auto& x : fold_kernel_reports(events, dictionary)) {
    const OsEvent& e = *x.event;
    const std::string key = e.channel + "\x1F" + qel_base::unicode::to_lower(e.source) + "\x1F" + label_of(e, x.entry);
    groups[key].push_back(std::move(x));
  }
  std::vector<ms::Moment> out;
  for (const auto& [key, group] : groups) {
    if (group.size() > kFoldAbove) {
      out.push_back(summary_of(group));
      continue;
    }
    for (const auto& x : group) {
      out.push_back(moment_of(x, event_title(*x.event, x.entry), event_details(*x.event, x.entry, x.report)));
    }
  }
  std::ranges::stable_sort(out, [](const ms::Moment& a, const ms::Moment& b) { return a.ts < b.ts; });
  return out;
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
