// qel/metrics.list and the measurement window.
#include "commands/metrics_commands.hpp"

#include <set>
#include <unordered_map>

#include "commands/metrics_run.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace store_read = qel_metrics_store::series_read;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

namespace {

struct ListRequest {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::vector<std::string> keep;
};

// No member is required, so an object without members decodes to a listing with no window.
constexpr auto qel_record(qel_base::records::Tag<ListRequest>) {
  using namespace qel_base::records;
  return struct_record<ListRequest>("ListRequest", optional("from", &ListRequest::from), optional("to", &ListRequest::to),
                                    optional("keep", &ListRequest::keep));
}

// Spans are keyed by series id but volumes by series name. Either map may lack an entry for a
// series, so each lookup must allow for a miss.
struct Catalog {
  std::vector<qel_metrics_store::SeriesRow> series;
  std::unordered_map<std::int64_t, qel_metrics_store::SeriesSpan> spans;
  std::unordered_map<std::string, std::string> volumes;
};

// A failure to list the series or their spans ends the read, while a series without a disk label
// is simply left out of volumes.
StoreResult<Catalog> read_catalog(MetricsStore& store) {
  auto series = store_read::list_series(store);
  if (!series) return std::unexpected(std::move(series.error()));
  auto spans = store_read::list_series_spans(store);
  if (!spans) return std::unexpected(std::move(spans.error()));
  // The lists are moved in first, so the loop below has to walk catalog.series and not the emptied
  // local result.
  Catalog catalog{std::move(*series), std::move(*spans), {}};
  for (const auto& row : catalog.series) {
    if (auto label = qel_metrics_store::labels::disk_label(store, row.name)) catalog.volumes.emplace(row.name, std::move(*label));
  }
  return catalog;
}

// An absent value is written as null, so the member itself is still present in the row.
Value optional_int(const std::optional<std::int64_t>& value) { return value ? Value(*value) : Value(nullptr); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct ListBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    ListRequest decoded;
    // A null payload is a valid request: decoded keeps its defaults, meaning no window and nothing
    // to keep.
    if (!request.payload.is_null()) {
      // An array longer than the record is refused here with its own length message, before
      // read_record sees it.
      if (request.payload.is_array() && request.payload.size() > 3) {
        co_return failure(IpcError::invalid_payload(
            request.type, qel_base::records::invalid_length_text(request.payload.size(), "struct ListRequest with 3 elements")));
      }
      // The last argument holds one value for each member in declared order: null for from, null
      // for to, an empty list for keep.
      auto read = read_record<ListRequest>(request, 3, Value::array({nullptr, nullptr, Value::array()}));
      if (!read) co_return failure(std::move(read.error()));
      decoded = std::move(*read);
    }
    // The window applies only when both ends are given; with from alone, the listing is not
    // filtered.
    const bool windowed = decoded.from && decoded.to;
    if (windowed) {
      if (auto refused = period_refusal(request.type, *decoded.from, *decoded.to)) co_return failure(std::move(*refused));
    }
    // Ids are compared as text, in the form std::to_string gives: "7" keeps series 7, "07" does
    // not.
    const std::set<std::string> keep(decoded.keep.begin(), decoded.keep.end());
    // Only the catalog read runs as store work; filtering and labelling below use the returned
    // copy.
    auto catalog = co_await read_store(deps, request.type, [](MetricsStore& store) { return read_catalog(store); });
    if (!catalog) co_return failure(std::move(catalog.error()));
    Value rows = Value::array();
    std::uint64_t hidden = 0;
    for (const auto& row : catalog->series) {
      const std::string id = std::to_string(row.id);
      const auto span = catalog->spans.find(row.id);
      const bool has_span = span != catalog->spans.end();
      // A series stays if its span touches the window, whose end is exclusive. For 100 to 200, a
      // span of 50 to 100 stays and one of 200 to 300 is hidden. A series with no span is hidden
      // too, unless its id is in keep, which overrides the window.
      if (windowed && !keep.contains(id) &&
          !(has_span && span->second.last_ts >= *decoded.from && span->second.first_ts < *decoded.to)) {
        ++hidden;
        continue;
      }
      auto [name, unit] = metrics::common::series_label(row.name, row.unit);
      // A volume label replaces only the name; the unit from series_label stands.
      if (const auto volume = catalog->volumes.find(row.name); volume != catalog->volumes.end()) name = volume->second;
      // Each span field is read only when has_span holds, since the iterator may be the map's end;
      // otherwise the three fields are null.
      rows.push_back(Value{{"id", id},
                           {"key", row.name},
                           {"name", std::move(name)},
                           {"unit", std::move(unit)},
                           {"source", metrics::common::source_name(row.source)},
                           {"first_ts", optional_int(has_span ? std::optional(span->second.first_ts) : std::nullopt)},
                           {"last_ts", optional_int(has_span ? std::optional(span->second.last_ts) : std::nullopt)},
                           {"step_s", optional_int(has_span ? std::optional(span->second.step_s) : std::nullopt)}});
    }
    log::info("qel::ipc", "metrics.list",
              {{"trace_id", request.trace_id.to_string()}, {"count", rows.size()}, {"hidden_count", hidden}, {"windowed", windowed}});
    co_return reply(deps, request, Value{{"series", std::move(rows)}, {"hidden_count", hidden}});
  }
};

struct MeasureStartBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // The end is counted afresh from the current time at each start, 900 seconds ahead: a start at
    // 1000 gives 1900.
    const std::int64_t until = qel_platform::unix_seconds(*deps.clock) + 900;
    // This writes, yet goes through read_store like the reads, so a store error is answered in the
    // same way. The bool only marks success.
    auto written = co_await read_store(deps, request.type, [until](MetricsStore& store) -> StoreResult<bool> {
      if (auto set = store.meta_set("measure_until", std::to_string(until)); !set) return std::unexpected(std::move(set.error()));
      return true;
    });
    if (!written) co_return failure(std::move(written.error()));
    log::info("qel::ipc", "metrics.measure_start", {{"trace_id", request.trace_id.to_string()}, {"measure_until", until}});
    co_return reply(deps, request, Value{{"measure_until", until}});
  }
};

struct MeasureStopBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // Stopping deletes the mark instead of storing an earlier time, and the answer mirrors that
    // with a null measure_until.
    auto removed = co_await read_store(deps, request.type, [](MetricsStore& store) -> StoreResult<bool> {
      if (auto deleted = store.meta_delete("measure_until"); !deleted) return std::unexpected(std::move(deleted.error()));
      return true;
    });
    if (!removed) co_return failure(std::move(removed.error()));
    log::info("qel::ipc", "metrics.measure_stop", {{"trace_id", request.trace_id.to_string()}});
    co_return reply(deps, request, Value{{"measure_until", nullptr}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries list_entries(const CommandDeps& deps) {
  return {
      {"qel/metrics.list", make_handler(ListBody{deps})},
      {"qel/metrics.measure_start", make_handler(MeasureStartBody{deps})},
      {"qel/metrics.measure_stop", make_handler(MeasureStopBody{deps})},
  };
}

}  // namespace qel_exec_reports::commands
