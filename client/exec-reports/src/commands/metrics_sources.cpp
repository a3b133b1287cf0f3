// qel/metrics.sources: what feeds the history, read from the store's series
// and the meta keys the collector and the histories leave.
#include <limits>

#include "commands/metrics_commands.hpp"
#include "commands/metrics_run.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_reports/metrics/sources.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/point_span.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace src = metrics::sources;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

namespace {

// All that the command needs from the store, gathered in one piece of work. The texts are composed
// from this copy afterwards, so no wording is done while the store is in use.
struct SourcesRead {
  src::OwnState own;
  src::EventlogState eventlog;
  src::TechlogState techlog;
  std::optional<std::string> oslog_access;
  std::optional<std::int64_t> measure_until;
  std::int32_t offset = 0;
};

StoreResult<std::optional<std::string>> meta_text(MetricsStore& store, std::string_view key) { return store.meta_get(key); }

// A store failure is passed up, but a value that does not parse is only logged and then treated
// like a missing key. One damaged record therefore costs one field, not the whole answer.
StoreResult<std::optional<std::int64_t>> meta_time(MetricsStore& store, std::string_view key) {
  auto text = store.meta_get(key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto value = reports::operations::parse_i64_text(**text);
  if (!value) {
    log::warn("qel::ipc", "служебная запись хранилища рядов не читается как время",
              {{"meta_key", key}, {"value", **text}, {"error", "not a signed decimal integer"}});
  }
  return value;
}

// Reads into `out`; the first store failure stops the reads.
#define QEL_READ_INTO(out, call)                             \
  do {                                                        \
    auto read_ = (call);                                      \
    if (!read_) return std::unexpected(std::move(read_.error())); \
    (out) = std::move(*read_);                                \
  } while (false)

// Takes the current time as an argument so that the ages computed here and the checks made later
// by the caller rest on the same instant. Any store failure ends the read, and no partial result
// is returned.
StoreResult<SourcesRead> read_sources(MetricsStore& store, std::int64_t now) {
  SourcesRead out;
  out.own.now = now;
  out.offset = qel_metrics_store::ops_merge::store_utc_offset(store);
  auto series = qel_metrics_store::series_read::list_series(store);
  if (!series) return std::unexpected(std::move(series.error()));
  for (const auto& row : *series) {
    // Only series from these three sources count towards the span of the own recording; all others
    // are left out of first and last.
    if (row.source != "qel_session" && row.source != "qel_service" && row.source != "os_counters") continue;
    auto span = qel_metrics_store::point_span::series_points(store, row.id);
    if (!span) return std::unexpected(std::move(span.error()));
    // A series without points has no span and must not touch the bounds.
    if (!*span) continue;
    // The bounds mean nothing until `any` is set, so the first span found is taken as it is and
    // later ones widen it. Spans 100..200 and 50..150 give 50..200. Setting `any` before both
    // lines have run would compare against the initial values.
    out.own.first = out.own.any ? std::min(out.own.first, (*span)->first_ts) : (*span)->first_ts;
    out.own.last = out.own.any ? std::max(out.own.last, (*span)->last_ts) : (*span)->last_ts;
    out.own.any = true;
  }
  QEL_READ_INTO(out.own.writer_role, meta_text(store, "writer_role"));
  // The heartbeat is read only when the service is the writer; under another role the field keeps
  // its initial value.
  if (out.own.writer_role == "service") QEL_READ_INTO(out.own.heartbeat, meta_time(store, "service_heartbeat"));
  std::optional<std::string> login_mark;
  QEL_READ_INTO(login_mark, meta_text(store, "rac.cluster_login_unneeded"));
  // Only the presence of the mark counts, so its text is never examined.
  out.own.cluster_login_unneeded = login_mark.has_value();

  std::optional<std::string> unusable;
  std::optional<std::string> deferred;
  QEL_READ_INTO(out.eventlog.status, meta_text(store, "eventlog.history.status"));
  QEL_READ_INTO(unusable, meta_text(store, "eventlog.history.unusable_reasons"));
  QEL_READ_INTO(deferred, meta_text(store, "eventlog.history.catch_up_deferred"));
  QEL_READ_INTO(out.eventlog.checked_at, meta_time(store, "eventlog.history.checked_at"));
  QEL_READ_INTO(out.eventlog.last_success_at, meta_time(store, "eventlog.history.last_success_at"));
  // Both texts are read whatever the status, and the status picks the one that explains it: the
  // deferral note for a deferred catch-up, the unusable reasons in every other case.
  out.eventlog.details = out.eventlog.status == "catch_up_deferred" ? deferred : unusable;

  auto& card = out.techlog.card;
  card.utc_offset_s = out.offset;
  QEL_READ_INTO(card.history_status, meta_text(store, "techlog.history.status"));
  QEL_READ_INTO(card.checked_at, meta_time(store, "techlog.history.checked_at"));
  QEL_READ_INTO(out.techlog.oldest, meta_time(store, "techlog.history.oldest"));
  QEL_READ_INTO(out.techlog.bookmark, meta_time(store, "techlog.history.bookmark"));
  QEL_READ_INTO(card.index_status, meta_text(store, "techlog.index.status"));
  QEL_READ_INTO(card.index_error, meta_text(store, "techlog.index.error"));
  QEL_READ_INTO(card.covered_until, meta_time(store, "techlog.index.covered_until"));
  QEL_READ_INTO(card.refreshing_since, meta_time(store, "techlog.index.refreshing_since"));
  if (card.refreshing_since) {
    std::int64_t age = 0;
    // The start time comes from stored text and can be any 64-bit value, so the subtraction is
    // checked. A start in the future is no overflow: it gives a negative age, for example -5 when
    // it lies five seconds ahead.
    if (__builtin_sub_overflow(now, *card.refreshing_since, &age)) {
      // The age is clamped to the end that the true difference passed. Subtracting a negative
      // start can only overflow upwards, so it gives the maximum; a start of zero or more can only
      // overflow downwards.
      age = *card.refreshing_since < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    card.refreshing_for = age;
  }
  // Kept as stored, even if already past; the caller compares it with the current time.
  QEL_READ_INTO(out.measure_until, meta_time(store, "measure_until"));
  QEL_READ_INTO(out.oslog_access, meta_text(store, qel_exec_history::oslog::kAccessKey));
  return out;
}

#undef QEL_READ_INTO

// Gives every source the same four fields, so that the reply can be read without knowing which
// source an entry describes.
Value entry(std::string_view id, std::string_view title, const src::SourceText& text) {
  return Value{{"id", id}, {"title", title}, {"available", text.available}, {"summary", text.summary}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct SourcesBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // Read once and used twice, for the ages inside the store work and for the measuring check
    // below, so the two cannot disagree.
    const std::int64_t now = qel_platform::unix_seconds(*deps.clock);
    auto read = co_await read_store(deps, request.type, [now](MetricsStore& store) { return read_sources(store, now); });
    if (!read) co_return failure(std::move(read.error()));
    const auto own = src::own_text(read->own, read->offset);
    Value own_entry = entry("own_recording", "Собственная запись", own);
    // The extra field is present only when the login mark was found; otherwise the key is missing,
    // not null.
    if (read->own.cluster_login_unneeded) own_entry["settings_tab"] = "access";
    Value sources = Value::array({std::move(own_entry),
                                  entry("onec_event_log", "Журнал регистрации", src::eventlog_text(read->eventlog, read->offset)),
                                  entry("onec_tech_log", "Технологический журнал", src::techlog_text(read->techlog, read->offset))});
    // Unlike the three entries above, this one is left out altogether when there is no text for
    // it.
    if (auto oslog = src::oslog_text(read->oslog_access, qel_platform::account_name())) {
      sources.push_back(entry("os_log", "Системный журнал", *oslog));
    }
    log::info("qel::ipc", "metrics.sources", {{"trace_id", request.trace_id.to_string()}, {"own_recording", own.available}});
    // The end itself no longer counts: with a stored end of 1000 and a current time of 1000 the
    // reply carries null, and at 999 it carries 1000.
    const bool measuring = read->measure_until && *read->measure_until > now;
    co_return reply(deps, request,
                    Value{{"sources", std::move(sources)}, {"measure_until", measuring ? Value(*read->measure_until) : Value(nullptr)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries sources_entries(const CommandDeps& deps) { return {{"qel/metrics.sources", make_handler(SourcesBody{deps})}}; }

}  // namespace qel_exec_reports::commands
