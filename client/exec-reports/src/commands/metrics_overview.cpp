// qel/metrics.overview: the store's overview of a period as answer rows.
#include "commands/metrics_commands.hpp"
#include "commands/metrics_run.hpp"
#include "qel_exec_reports/reports/value_writer.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/overview.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

namespace {

struct OverviewRequest {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Both ends are required, so there is no default period; the zeros in the struct are only initial
// values.
constexpr auto qel_record(qel_base::records::Tag<OverviewRequest>) {
  using namespace qel_base::records;
  return struct_record<OverviewRequest>("OverviewRequest", required("from", &OverviewRequest::from),
                                        required("to", &OverviewRequest::to));
}

// Any verdict without a case of its own reads as "ok", so a new enumerator that means trouble
// needs a case here. The default branch also keeps the compiler from warning about one left out.
// The views point at literals and stay valid after the return.
std::string_view verdict_text(qel_metrics_store::Verdict verdict) {
  switch (verdict) {
    case qel_metrics_store::Verdict::Warning: return "warn";
    case qel_metrics_store::Verdict::Alarm: return "alarm";
    case qel_metrics_store::Verdict::NoData: return "no_data";
    default: return "ok";
  }
}

// Gives null when the group has no such series. Worst and headline share this form, so a reader
// can handle both alike.
Value series_value(const std::optional<qel_metrics_store::WorstSeries>& s) {
  if (!s) return nullptr;
  return Value{{"series_id", std::to_string(s->series_id)}, {"key", s->key}, {"name", s->title}};
}

// Serves tiles and groups alike, so a member added here appears in both lists of the answer, in
// the order the store gave the entries.
Value rows_value(const std::vector<qel_metrics_store::OverviewGroup>& groups) {
  Value rows = Value::array();
  for (const auto& g : groups) {
    rows.push_back(Value{{"id", g.id},
                         {"title", g.title},
                         {"verdict", verdict_text(g.verdict)},
                         {"current", reports::number_value(g.current)},
                         {"current_ts", g.current_ts ? Value(*g.current_ts) : Value(nullptr)},
                         {"current_stale", g.current_stale},
                         {"unit", g.unit},
                         {"max", reports::number_value(g.max)},
                         {"max_ts", g.max_ts ? Value(*g.max_ts) : Value(nullptr)},
                         {"above_s", g.above_s},
                         {"series_total", g.series_total},
                         {"series_empty", g.series_empty},
                         {"worst", series_value(g.worst)},
                         {"headline", series_value(g.headline)},
                         {"summary", g.summary}});
  }
  return rows;
}

// Carries the overview and the offset out of one piece of store work, so the two belong to the
// same call.
struct OverviewRead {
  qel_metrics_store::Overview overview;
  std::int32_t offset = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct OverviewBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = read_record<OverviewRequest>(request, 2);
    if (!decoded) co_return failure(std::move(decoded.error()));
    // The period is judged before any store work, so a refused request never waits for the store.
    if (auto refused = period_refusal(request.type, decoded->from, decoded->to)) co_return failure(std::move(*refused));
    const auto start = deps.clock->steady_now();
    // The lambda borrows decoded from this coroutine's frame, which is sound because the frame
    // waits here until the work has ended.
    auto read = co_await read_store(deps, request.type, [&](MetricsStore& store) -> StoreResult<OverviewRead> {
      auto overview = qel_metrics_store::overview::overview(store, decoded->from, decoded->to);
      if (!overview) return std::unexpected(std::move(overview.error()));
      // The offset is read only once the overview has succeeded; an error returns before it.
      return OverviewRead{std::move(*overview), qel_metrics_store::ops_merge::store_utc_offset(store)};
    });
    if (!read) co_return failure(std::move(read.error()));
    log::info("qel::ipc", "metrics.overview",
              {{"trace_id", request.trace_id.to_string()}, {"from", decoded->from}, {"to", decoded->to},
               {"tiles", read->overview.tiles.size()}, {"groups", read->overview.groups.size()},
               {"duration_ms", elapsed_ms(*deps.clock, start)}});
    // The rows are built from read without moving it, so the order of the members in this
    // expression does not matter.
    co_return reply(deps, request,
                    Value{{"day_utc_offset_s", read->offset}, {"cores", read->overview.cores},
                          {"tiles", rows_value(read->overview.tiles)}, {"groups", rows_value(read->overview.groups)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries overview_entries(const CommandDeps& deps) { return {{"qel/metrics.overview", make_handler(OverviewBody{deps})}}; }

}  // namespace qel_exec_reports::commands
