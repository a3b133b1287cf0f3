/*
 * Gathers the data stored beside a report document: the points of the chart series it refers to
 * and the change marks of its periods. pin_series drives the work: it collects the reference
 * texts, parses each into numbers and reads the points from the store, then reads the marks for
 * the main and the comparison period. A store error ends the whole run, while a reference that
 * does not parse is logged and passed over.
 */
#include "qel_exec_reports/reports/pins.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "qel_base/unicode.hpp"
#include "qel_exec_reports/metrics/common.hpp"
#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::reports {

namespace build {

// Returns the marks of all the periods as one list, newest first, each id once. The first failed
// read ends the call and drops the rows already gathered.
qel_metrics_store::StoreResult<std::vector<metrics::MomentRow>> change_marks(qel_metrics_store::MetricsStore& store,
                                                                             const std::vector<ReportPeriod>& periods) {
  const std::vector<std::string> kinds(std::begin(qel_metrics_store::maintenance::kChangeKinds),
                                       std::end(qel_metrics_store::maintenance::kChangeKinds));
  std::vector<qel_metrics_store::StoredMoment> rows;
  for (const auto& period : periods) {
    // The row limit is the largest possible number, so in practice the marks of a period are not
    // cut short.
    auto read = qel_metrics_store::moments::moments_of_kinds(store, period.from, period.to, kinds,
                                                             std::numeric_limits<std::uint64_t>::max());
    if (!read) return std::unexpected(std::move(read.error()));
    rows.insert(rows.end(), read->begin(), read->end());
  }
  // Overlapping periods return a shared mark twice: with 100 to 200 and 150 to 250, a mark at 160
  // is read both times. Sorting by time and then id puts such copies side by side, which
  // std::unique needs because it compares neighbours only.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.moment.ts != b.moment.ts ? a.moment.ts > b.moment.ts : a.id > b.id;
  });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), rows.end());
  return metrics::moments::moment_rows(rows);
}

}  // namespace build

namespace saved::pins {

std::optional<std::int64_t> parse_series_id(std::string_view text) {
  // The digit test refuses a minus sign, which from_chars would accept for a signed type. Numbers
  // above the 64-bit range pass this test and are caught by the error code below.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The form is a fixed prefix and four numbers: "qel-metrics:7:1000:4600:60" means series 7 from
// 1000 to 4600 with step 60. Empty pieces are kept while splitting, so a doubled colon changes the
// count or fails as a number.
std::optional<ParsedSeriesRef> parse_series_ref(std::string_view text) {
  text = qel_base::unicode::trim(text);
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto colon = text.find(':');
    pieces.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (pieces.size() != 5 || pieces[0] != "qel-metrics") return std::nullopt;
  std::int64_t numbers[4];
  for (int i = 0; i < 4; ++i) {
    const auto number = parse_series_id(pieces[static_cast<std::size_t>(i) + 1]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // The range must not be empty or reversed and the step must be positive; equal ends are refused.
  if (numbers[1] >= numbers[2] || numbers[3] <= 0) return std::nullopt;
  return ParsedSeriesRef{numbers[0], numbers[1], numbers[2], numbers[3]};
}

namespace {

// Every reference text of the document in order, each once.
std::vector<std::string> collect_refs(const ReportDocument& document) {
  std::vector<std::string> refs;
  std::set<std::string> seen;
  const auto add = [&](const std::string& ref) {
    if (seen.insert(ref).second) refs.push_back(ref);
  };
  const auto add_table = [&](const ReportTable& table) {
    for (const auto& row : table.rows) {
      if (row.series_ref) add(*row.series_ref);
    }
  };
  for (const auto& block : document.blocks) {
    for (const auto& ref : block.series_refs) add(ref);
    for (const auto& ref : block.spark_refs) add(ref);
    for (const auto& table : block.details) add_table(table);
  }
  if (document.infobases_view) {
    add_table(document.infobases_view->summary);
    if (document.infobases_view->share_by_hour) add_table(*document.infobases_view->share_by_hour);
  }
  return refs;
}

}  // namespace

qel_metrics_store::StoreResult<Pinned> pin_series(qel_metrics_store::MetricsStore& store, const ReportDocument& document,
                                                  ReportPeriod period, const std::optional<ReportPeriod>& compare,
                                                  const qel_base::Uuid& trace_id) {
  Pinned pinned;
  for (const auto& text : collect_refs(document)) {
    const auto ref = parse_series_ref(text);
    if (!ref) {
      qel_observability::warn("qel::ipc", "ссылка на ряд в отчёте не разобрана",
                              {{"trace_id", trace_id.to_string()}, {"series_ref", text}});
      continue;
    }
    auto read = metrics::query::read_points(store, ref->series_id, ref->from, ref->to, ref->step);
    if (!read) return std::unexpected(std::move(read.error()));
    // A read can succeed and still find no series; that reference is then left out without an
    // error. The document's own text is stored, untrimmed, so it equals the reference found in the
    // document.
    if (*read) pinned.chart_points.push_back({text, std::move(**read)});
  }
  std::vector<ReportPeriod> periods{period};
  if (compare) periods.push_back(*compare);
  auto marks = build::change_marks(store, periods);
  if (!marks) return std::unexpected(std::move(marks.error()));
  pinned.change_marks = std::move(*marks);
  return pinned;
}

}  // namespace saved::pins

}  // namespace qel_exec_reports::reports
