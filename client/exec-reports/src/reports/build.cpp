// The asynchronous report build: the client database under its lock for
// single calls, the passport source with no lock held, and every block in
// one run on the metrics store and one snapshot of it.
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/users_change.hpp"

#include "qel_exec_core/db/capacity_forecasts.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_reports/reports/operation_snapshots.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_exec_reports/reports/blocks/infobases_view.hpp"
#include "qel_exec_reports/reports/passport.hpp"
#include "qel_exec_reports/reports/pins.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops_read.hpp"
#include "qel_metrics_store/read_snapshot.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports::build {

namespace asio = boost::asio;
namespace db = qel_exec_core::db;
namespace log = qel_observability;
using qel_base::json::Value;

namespace {

// In seconds, compared with the end of the forecast window in build.
constexpr std::int64_t kForecastFreshness = 86400;

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::optional<Value>> passport_profile(const ReportBuildContext& context) {
  // The guard is a local of this coroutine, so the database lock is released on return, before the
  // caller goes on to the passport source, which must run with no lock held.
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  auto row = db::profile::load_profile(lock.connection());
  // Two different misses end in the same none: a failed read is logged here, while a missing row
  // below is an ordinary state and stays silent.
  if (!row) {
    log::warn("qel::reports", "passport: profile not read", {{"error", db::to_string(row.error())}});
    co_return std::nullopt;
  }
  if (!*row) co_return std::nullopt;
  // The passport works from the extra part of the row, not from the profile that the other steps
  // use.
  co_return (*row)->extra;
}

// Folds a JSON null profile into none, so that later steps tell apart just a missing profile and a
// real value. This is a second read under its own lock: a profile saved after passport_profile let
// go of the lock can already show here.
asio::awaitable<std::optional<Value>> committed_profile(const ReportBuildContext& context) {
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  auto profile = db::read_profile_or_none(lock.connection());
  if (!profile || profile->is_null()) co_return std::nullopt;
  co_return profile;
}

// The newest forecast saved before the given time. A failed read is logged and becomes none, so
// the report is built without an earlier forecast instead of being refused.
asio::awaitable<std::optional<DeferredForecast>> read_deferred_forecast(const ReportBuildContext& context, std::int64_t before) {
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  auto read = db::capacity_forecasts::latest_before(lock.connection(), before);
  if (!read) {
    log::warn("qel::ipc", "report.build: отложенный прогноз не прочитан",
              {{"kind", "qel/report.build"}, {"error", db::to_string(read.error())}});
    co_return std::nullopt;
  }
  if (!*read) co_return std::nullopt;
  co_return DeferredForecast{(*read)->lower, (*read)->upper, (*read)->max_people, (*read)->saved_at};
}

// Runs once the report is complete, so a failed save is logged and the report still goes back to
// the caller.
asio::awaitable<void> write_deferred_forecast(const ReportBuildContext& context, const ForecastToDefer& forecast,
                                              std::int64_t now) {
  // Put together before the lock is taken, which keeps the locked stretch down to the save itself.
  const db::capacity_forecasts::CapacityForecast record{qel_exec_proto::format_ts(now), forecast.lower, forecast.upper,
                                                        forecast.max_people, forecast.stop, forecast.window_end};
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  if (auto saved = db::capacity_forecasts::save(lock.connection(), record, now); !saved) {
    log::warn("qel::ipc", "report.build: отложенный прогноз не записан",
              {{"kind", "qel/report.build"}, {"error", db::to_string(saved.error())}});
  }
}

// Step 6, run while the build holds the store.
struct StoreStep {
  // Set when the capacity builder ran and offered a forecast. It leaves the step as a value,
  // because saving it needs the client database and happens after the store work is over.
  std::optional<ForecastToDefer> forecast;
};

// Fills the document in place. On an error the document is left half filled, and the caller drops
// it by returning the error alone.
qel_metrics_store::StoreResult<StoreStep> blocks_step(qel_metrics_store::MetricsStore& store, ReportDocument& document,
                                                      const ReportBuildContext& context, const ReportBuildRequest& request,
                                                      const std::vector<SelectedInfobase>& selected, bool all,
                                                      const std::vector<std::string>& all_labels, const ReportHosts& hosts,
                                                      const std::optional<DeferredForecast>& deferred, bool pin,
                                                      const std::optional<qel_base::Uuid>& trace_id) {
  // Every block reads one state of the store, however long the build takes
  // and whatever the writers commit meanwhile; the period's operation rows
  // are read on the readers of the same state at once.
  auto snapshot = qel_metrics_store::ReadSnapshot::begin(store, qel_metrics_store::ops_read::kPeriodThreads - 1);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // The hook fires with the snapshot already open, so what a writer commits from this call on
  // stays invisible to the blocks.
  if (context.on_snapshot) context.on_snapshot();
  // Replaces the machine's offset that the skeleton was given. It must come before args, which
  // takes its offset from the document, as infobases_view does later.
  document.day_utc_offset_s = qel_metrics_store::ops_merge::store_utc_offset(store);
  std::vector<std::string> labels;
  for (const auto& infobase : selected) labels.push_back(infobase.label);
  std::optional<std::string> name;
  // A name goes to the builders for a report on one infobase. It stays none for "all" and when the
  // requested infobase was not found, in which case labels is empty too.
  if (!all && !selected.empty()) name = selected.front().name;
  auto catalog = blocks::read_catalog(store);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // One set of rows is shared by the builders through args. It is declared after the snapshot, so
  // it is destroyed first and does not outlive the readers it was given.
  operations::OperationSnapshots rows(store, snapshot->readers());
  const BlockArgs args{request.period, request.compare, labels,   all,      name, store, document.day_utc_offset_s,
                       document.apdex_targets, all_labels, hosts, deferred, *catalog, &rows};
  auto forecast = dispatch_blocks(document, args, context.builders);
  if (!forecast) return std::unexpected(std::move(forecast.error()));
  // The skeleton creates document.compare exactly when the request has a comparison period; this
  // step fills in the user figures it left empty.
  if (request.compare && document.compare) {
    auto users = users_change_sentence(args, *request.compare);
    if (!users) return std::unexpected(std::move(users.error()));
    document.compare->active_users = users->active_users;
    document.compare->compare_active_users = users->compare_active_users;
    document.compare->users_note = std::move(users->users_note);
  }
  if (all) {
    auto view = blocks::passport::infobases_view(store, *catalog, selected, document.day_utc_offset_s, request.period);
    if (!view) return std::unexpected(std::move(view.error()));
    document.infobases_view = std::move(*view);
  }
  // Extra data for a report that is to be kept: the rule versions and the chart series are stored
  // in the document along with its blocks.
  if (pin) {
    auto versions = operations::rules_versions(store, labels, request.period, request.compare);
    if (!versions) return std::unexpected(std::move(versions.error()));
    document.rules_versions = std::move(*versions);
    // Comes last because it is handed the document with its blocks, user comparison and rule
    // versions in place. Without a trace id a default-constructed Uuid is passed.
    auto pinned = saved::pins::pin_series(store, document, request.period, request.compare, trace_id.value_or(qel_base::Uuid{}));
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    document.chart_points = std::move(pinned->chart_points);
    document.change_marks = std::move(pinned->change_marks);
  }
  return StoreStep{std::move(*forecast)};
}

}  // namespace

// Both context and request are held by reference across suspensions, so the caller must keep them
// alive until the awaitable finishes. The periods are used as they come; check_periods is a
// separate call.
asio::awaitable<std::expected<ReportDocument, std::string>> build(const ReportBuildContext& context,
                                                                  const ReportBuildRequest& request, bool pin,
                                                                  std::optional<qel_base::Uuid> trace_id) {
  // Read once, so the freshness test and the saved record agree on the time. With fixed_now set
  // the clock is not touched.
  const std::int64_t now = context.fixed_now ? *context.fixed_now : qel_platform::unix_seconds(*context.clock);
  // The machine's offset is a starting value: blocks_step overwrites it with the store's, and it
  // stays when there is no store.
  ReportDocument document = report_skeleton(request, qel_metrics_store::ops_merge::machine_utc_offset());

  const LocalFacts facts = context.cached_facts ? *context.cached_facts : blocks::passport::local_facts();
  // Without a profile row, or when it cannot be read, there is no passport.
  if (const auto passport_read = co_await passport_profile(context)) {
    document.server = blocks::passport::hosts(passport_read, facts);
    blocks::passport::PassportDbmsFacts dbms;
    // Without a passport source the default facts go in, and the passport text is still written
    // from the profile and the local facts.
    if (context.passport) dbms = co_await context.passport(passport_read, request.period);
    document.passport = blocks::passport::text(passport_read, facts, dbms);
    log::info("qel::reports", "passport built",
              {{"facts", document.passport->facts.size()}, {"warnings", document.passport->warnings.size()},
               {"dbms_settings", dbms.server_settings.has_value()}});
  }

  const auto profile = co_await committed_profile(context);
  const auto selected = select_infobases(profile, request);
  const bool all = request.infobase == "all";
  const auto hosts = report_hosts(profile, facts, selected, all);
  for (const auto& infobase : selected) document.infobases.push_back({infobase.id, infobase.name});
  // No store is not an error: the report goes out with the skeleton's blocks, the chosen infobases
  // and, where there is one, the passport.
  if (!context.store) co_return document;

  // Read before the store is entered, so this build does not hold the database lock while it works
  // on the store.
  const auto deferred = co_await read_deferred_forecast(context, request.period.from);
  const auto all_labels = infobase_labels(profile);
  // The lambda captures locals by reference. That holds because this coroutine stays suspended,
  // its frame alive, until on_store has finished.
  auto step = co_await on_store(context.store, [&](qel_metrics_store::MetricsStore& store) {
    return blocks_step(store, document, context, request, selected, all, all_labels, hosts, deferred, pin, trace_id);
  });
  // Two layers can fail: running on the store at all, which already gives a text, and the step
  // inside it, whose store error is turned into one below.
  if (!step) co_return std::unexpected(std::move(step.error()));
  if (!*step) co_return std::unexpected(qel_metrics_store::to_string(step->error()));

  // A pinned report does not replace the stored forecast.
  if (const auto& forecast = (*step)->forecast; forecast && !pin) {
    // The bound is inclusive: with now = 200000 a window_end of 113600 is saved and 113599 is not.
    // A report on an older period thus leaves the stored forecast alone, which is logged but is no
    // error.
    if (forecast->window_end + kForecastFreshness >= now) {
      co_await write_deferred_forecast(context, *forecast, now);
    } else {
      log::debug("qel::ipc", "report.build: окно прогноза старое — запись не отложена",
                 {{"kind", "qel/report.build"}, {"window_end", forecast->window_end}, {"now", now}});
    }
  }
  co_return document;
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_reports::reports::build
