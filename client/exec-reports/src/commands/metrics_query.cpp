// qel/metrics.query and the thresholds commands.
#include <fmt/format.h>

#include "commands/metrics_commands.hpp"
#include "commands/metrics_run.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_exec_reports/reports/value_writer.hpp"
#include "qel_metrics_store/thresholds.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

namespace {

// Filled by read_record from either an object with these names or an array in this order. The id
// travels as text and becomes a number only in QueryBody::run, and an absent step_s means that run
// works out the step itself.
struct QueryRequest {
  std::string series_id;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::int64_t> step_s;
};

constexpr auto qel_record(qel_base::records::Tag<QueryRequest>) {
  using namespace qel_base::records;
  // The order matters as well as the names: an array payload carries no names, so moving a member
  // here changes what such a request means.
  return struct_record<QueryRequest>("QueryRequest", required("series_id", &QueryRequest::series_id),
                                     required("from", &QueryRequest::from), required("to", &QueryRequest::to),
                                     optional("step_s", &QueryRequest::step_s));
}

// Both levels may be absent. They then reach the store as empty optionals, and no number is put in
// their place here.
struct ThresholdSetRequest {
  std::string key_pattern;
  std::optional<double> warn;
  std::optional<double> alarm;
};

constexpr auto qel_record(qel_base::records::Tag<ThresholdSetRequest>) {
  using namespace qel_base::records;
  return struct_record<ThresholdSetRequest>("ThresholdSetRequest", required("key_pattern", &ThresholdSetRequest::key_pattern),
                                            optional("warn", &ThresholdSetRequest::warn),
                                            optional("alarm", &ThresholdSetRequest::alarm));
}

// The step may also come as `step`; both at once is a duplicate.
std::expected<Envelope, IpcError> with_step_name(Envelope request) {
  // Array payloads pass through untouched, since only an object can carry the other name. For
  // example {"step": 60} leaves as {"step_s": 60}.
  auto& payload = request.payload;
  if (!payload.is_object() || !payload.contains("step")) return request;
  // The test is for the key, not its value, so a null step_s beside step is refused too.
  if (payload.contains("step_s")) {
    return std::unexpected(IpcError::invalid_payload(request.type, qel_base::records::duplicate_field_text("step_s")));
  }
  // The old key has to go once its value is moved, so that the decoder meets the step under one
  // name only.
  payload["step_s"] = std::move(payload["step"]);
  payload.erase("step");
  return request;
}

// Points and gaps go through separate writers and end up as sibling arrays. The step sent is the
// one the read returned, which is what the points are spaced by, not the one requested.
Value points_reply(const metrics::SeriesPoints& series) {
  reports::ValueWriter points;
  metrics::write_points(points, series);
  reports::ValueWriter gaps;
  metrics::write_gaps(gaps, series.gaps);
  return Value{{"id", series.id},         {"name", series.name},     {"unit", series.unit},
               {"source", series.source}, {"step_s", series.step_s}, {"day_utc_offset_s", series.day_utc_offset_s},
               {"points", points.take()}, {"gaps", gaps.take()}};
}

// Shared by the get and set commands, so a row has the same shape in the list and in the answer to
// a change. Each level is sent next to its default.
Value threshold_row(const qel_metrics_store::NormRow& norm) {
  return Value{{"key_pattern", norm.key_pattern},
               {"name", norm.name},
               {"unit", norm.unit},
               {"warn", reports::number_value(norm.warn)},
               {"alarm", reports::number_value(norm.alarm)},
               {"warn_default", reports::number_value(norm.warn_default)},
               {"alarm_default", reports::number_value(norm.alarm_default)},
               {"per_core", norm.per_core},
               {"higher_is_worse", norm.higher_is_worse}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct QueryBody {
  CommandDeps deps;

  // The request is taken by value so that the coroutine frame owns it across every suspension. The
  // checks run from cheap to costly: shape, fields, id and period are all settled before the store
  // is locked.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto renamed = with_step_name(request);
    if (!renamed) co_return failure(std::move(renamed.error()));
    // The length must be checked before read_record, which pads short arrays with nulls. Three
    // elements are enough, because only the trailing step may be left out; two or five are refused
    // here with the length named.
    if (renamed->payload.is_array() && (renamed->payload.size() < 3 || renamed->payload.size() > 4)) {
      co_return failure(IpcError::invalid_payload(
          request.type, qel_base::records::invalid_length_text(renamed->payload.size(), "struct QueryRequest with 4 elements")));
    }
    // With 4 members, an array such as ["7", 0, 600] is padded to ["7", 0, 600, null], which
    // leaves the step unset.
    auto decoded = read_record<QueryRequest>(*renamed, 4);
    if (!decoded) co_return failure(std::move(decoded.error()));
    const auto id = reports::operations::parse_i64_text(decoded->series_id);
    if (!id) {
      co_return failure(IpcError::invalid_payload(
          request.type, fmt::format("идентификатор ряда должен быть числом в строке, пришло «{}»", decoded->series_id)));
    }
    // This must stay ahead of the default step: once it passes, to - from is positive and fits 64
    // bits.
    if (auto refused = period_refusal(request.type, decoded->from, decoded->to)) co_return failure(std::move(*refused));
    // The default aims at about 600 steps per period, but never goes finer than 10 seconds. A day
    // gives 86400 / 600 = 144, while an hour gives 3600 / 600 = 6 and is raised to 10. A step in
    // the request is passed on as it is.
    const std::int64_t step = decoded->step_s ? *decoded->step_s : std::max<std::int64_t>(10, (decoded->to - decoded->from) / 600);
    // Capturing by reference works because the coroutine frame keeps these locals alive until the
    // awaited work is done.
    auto read = co_await read_store(deps, request.type, [&](MetricsStore& store) {
      return metrics::query::read_points(store, *id, decoded->from, decoded->to, step);
    });
    if (!read) co_return failure(std::move(read.error()));
    // An empty optional inside a successful read means that no series has this id. That is
    // answered as a bad request, not as a store failure.
    if (!*read) co_return failure(IpcError::invalid_payload(request.type, fmt::format("ряд {} не найден", *id)));
    log::info("qel::ipc", "metrics.query",
              {{"trace_id", request.trace_id.to_string()}, {"series_id", *id}, {"step_s", (*read)->step_s}});
    co_return reply(deps, request, points_reply(**read));
  }
};

struct ThresholdsGetBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // The payload is not looked at, so anything sent with this command is ignored.
    auto norms = co_await read_store(deps, request.type, [](MetricsStore& store) { return qel_metrics_store::thresholds::norms_for(store); });
    if (!norms) co_return failure(std::move(norms.error()));
    Value rows = Value::array();
    for (const auto& norm : *norms) rows.push_back(threshold_row(norm));
    log::info("qel::ipc", "metrics.thresholds.get", {{"trace_id", request.trace_id.to_string()}, {"count", rows.size()}});
    co_return reply(deps, request, Value{{"thresholds", std::move(rows)}});
  }
};

// Calls on_store directly instead of read_store, because read_store turns every store error into
// the same handler failure and the kind of error would be lost before it could be told apart.
struct ThresholdsSetBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // With 3 members, an array holding just the key pattern gets null for both levels.
    auto decoded = read_record<ThresholdSetRequest>(request, 3);
    if (!decoded) co_return failure(std::move(decoded.error()));
    auto ran = co_await on_store(deps.store, [&](MetricsStore& store) {
      return qel_metrics_store::thresholds::set_override(store, decoded->key_pattern, decoded->warn, decoded->alarm);
    });
    // There are two layers of failure: the outer one means the work did not run to a result, the
    // inner one is the store's own answer.
    if (!ran) co_return failure(IpcError::handler_failed(request.type, std::move(ran.error())));
    if (!*ran) {
      // The store's Russian refusals of the levels are the user's fault.
      if (ran->error().kind() == qel_metrics_store::MetricsStoreError::Kind::Validation) {
        co_return failure(IpcError::invalid_payload(request.type, ran->error().text()));
      }
      co_return failure(metrics::common::store_failure(request.type, ran->error()));
    }
    // The log and the reply use the row that the store returned, not the values in the request.
    const auto& row = **ran;
    log::info("qel::ipc", "metrics.thresholds.set",
              {{"trace_id", request.trace_id.to_string()}, {"key_pattern", row.key_pattern}, {"warn", row.warn}, {"alarm", row.alarm}});
    co_return reply(deps, request, Value{{"threshold", threshold_row(row)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries query_entries(const CommandDeps& deps) { return {{"qel/metrics.query", make_handler(QueryBody{deps})}}; }

Entries thresholds_entries(const CommandDeps& deps) {
  return {
      {"qel/metrics.thresholds.get", make_handler(ThresholdsGetBody{deps})},
      {"qel/metrics.thresholds.set", make_handler(ThresholdsSetBody{deps})},
  };
}

}  // namespace qel_exec_reports::commands
