// qel/metrics.family and qel/metrics.moments.
#include <fmt/format.h>

#include <algorithm>

#include "commands/metrics_commands.hpp"
#include "commands/metrics_run.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_reports/reports/value_writer.hpp"
#include "qel_metrics_store/family.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_metrics_store::MetricsStore;
using qel_metrics_store::StoreResult;

namespace {

// The row and column limits are ceilings and also the values used when the request names none; see
// limit_of.
constexpr std::uint64_t kMaxRows = 64;
constexpr std::uint64_t kMaxCols = 96;
// Moments differ from the table limits: their default lies below their ceiling.
constexpr std::uint64_t kDefaultMoments = 200;
constexpr std::uint64_t kMaxMoments = 2000;

struct FamilyRequest {
  std::string key_pattern;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::uint64_t> max_rows;
  std::optional<std::uint64_t> max_cols;
};

// The pattern and both ends of the period must be present; the two limits may be missing and then
// stay empty, which limit_of reads as the ceiling.
constexpr auto qel_record(qel_base::records::Tag<FamilyRequest>) {
  using namespace qel_base::records;
  return struct_record<FamilyRequest>("FamilyRequest", required("key_pattern", &FamilyRequest::key_pattern),
                                      required("from", &FamilyRequest::from), required("to", &FamilyRequest::to),
                                      optional("max_rows", &FamilyRequest::max_rows), optional("max_cols", &FamilyRequest::max_cols));
}

struct MomentsRequest {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::string> level;
  std::optional<std::uint64_t> limit;
};

constexpr auto qel_record(qel_base::records::Tag<MomentsRequest>) {
  using namespace qel_base::records;
  return struct_record<MomentsRequest>("MomentsRequest", required("from", &MomentsRequest::from),
                                       required("to", &MomentsRequest::to), optional("level", &MomentsRequest::level),
                                       optional("limit", &MomentsRequest::limit));
}

// With a ceiling of 64, no wish gives 64, 500 gives 64 and 0 gives 1, so the store is never asked
// for zero rows or columns.
std::uint64_t limit_of(std::optional<std::uint64_t> asked, std::uint64_t most) {
  if (!asked) return most;
  return std::clamp<std::uint64_t>(*asked, 1, most);
}

// The label's name without its placeholder: "Том {}: чтение" gives "Том: чтение".
std::string family_name(const std::string& pattern, const std::optional<qel_metrics_store::SeriesLabel>& label) {
  // A pattern with no known label is shown as it is, placeholder included.
  if (!label) return pattern;
  const auto hole = label->text.find("{}");
  if (hole == std::string::npos) return label->text;
  std::string head = label->text.substr(0, hole);
  // Strips separators left dangling before the placeholder, in whatever mix they come: "Диск — {}"
  // loses a blank, the dash and another blank, leaving "Диск". The long dash takes several bytes
  // in UTF-8, so it cannot stand in the one-character set and is cut off as a whole.
  for (;;) {
    if (!head.empty() && std::string_view(" ,-:").find(head.back()) != std::string_view::npos) {
      head.pop_back();
    } else if (head.ends_with("—")) {
      head.resize(head.size() - std::string_view("—").size());
    } else {
      break;
    }
  }
  // Skips the two characters of the placeholder; the trim also removes the blank left at the front
  // when the label starts with it, so "{} чтение" gives "чтение".
  const std::string name(qel_base::unicode::trim(head + label->text.substr(hole + 2)));
  // A label that is nothing but the placeholder would leave an empty name, so the full label text
  // is used.
  return name.empty() ? label->text : name;
}

// Table and offset are gathered by one piece of store work, so both describe the store as that
// single call found it.
struct FamilyRead {
  qel_metrics_store::FamilyTable table;
  std::int32_t offset = 0;
};

Value family_reply(const FamilyRequest& request, FamilyRead read) {
  const auto label = qel_metrics_store::labels::lookup(request.key_pattern);
  // The label's unit wins, then the unit of the first row, then an empty text. The test for rows
  // must come before front(), which is undefined on an empty vector.
  std::string unit = label && !label->unit.empty() ? label->unit : (!read.table.rows.empty() ? read.table.rows.front().unit : "");
  Value band = Value::array();
  for (const auto& entry : read.table.band) {
    // Each band entry is a plain array in the fixed order time, min, avg, max. An absent number
    // becomes null rather than being dropped, so the positions hold.
    band.push_back(Value::array({entry.ts, reports::number_value(entry.min), reports::number_value(entry.avg), reports::number_value(entry.max)}));
  }
  Value rows = Value::array();
  for (const auto& row : read.table.rows) {
    // The id goes out as text, which keeps all its digits for readers that hold JSON numbers as
    // doubles.
    rows.push_back(Value{{"series_id", std::to_string(row.id)}, {"key", row.name},
                         {"name", qel_metrics_store::labels::label_for(row.name).text}});
  }
  Value values = Value::array();
  for (const auto& row : read.table.values) {
    Value cells = Value::array();
    // Empty cells stay in place as null, so a cell's index in its row does not shift.
    for (const auto& cell : row) cells.push_back(reports::number_value(cell));
    values.push_back(std::move(cells));
  }
  Value matrix{{"rows", std::move(rows)}, {"col_ts", read.table.col_ts}, {"step_s", read.table.col_step_s}, {"values", std::move(values)}};
  return Value{{"key_pattern", request.key_pattern},
               {"name", family_name(request.key_pattern, label)},
               {"unit", std::move(unit)},
               {"step_s", read.table.step_s},
               {"day_utc_offset_s", read.offset},
               {"band", std::move(band)},
               {"matrix", std::move(matrix)},
               {"rows_total", read.table.rows_total},
               {"rows_truncated", read.table.rows_truncated}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct FamilyBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // The number equals the count of members FamilyRequest declares, as in the other commands
    // here.
    auto decoded = read_record<FamilyRequest>(request, 5);
    if (!decoded) co_return failure(std::move(decoded.error()));
    if (decoded->key_pattern.empty()) co_return failure(IpcError::invalid_payload(request.type, "образец ключа не может быть пустым"));
    if (auto refused = period_refusal(request.type, decoded->from, decoded->to)) co_return failure(std::move(*refused));
    // A six-hundredth of the period, but at least 10: a day of 86400 s gives 144, while an hour
    // gives 6 and is raised to 10.
    const std::int64_t hint = std::max<std::int64_t>(10, (decoded->to - decoded->from) / 600);
    const auto start = deps.clock->steady_now();
    // Capturing by reference works because this coroutine waits for the read, and decoded and hint
    // live in its frame until then.
    auto read = co_await read_store(deps, request.type, [&](MetricsStore& store) -> StoreResult<FamilyRead> {
      auto table = qel_metrics_store::family::read_family(store, decoded->key_pattern, decoded->from, decoded->to, hint,
                                                          limit_of(decoded->max_rows, kMaxRows), limit_of(decoded->max_cols, kMaxCols));
      // An error leaves before the offset is read, so a FamilyRead exists only with a complete
      // table.
      if (!table) return std::unexpected(std::move(table.error()));
      return FamilyRead{std::move(*table), qel_metrics_store::ops_merge::store_utc_offset(store)};
    });
    if (!read) co_return failure(std::move(read.error()));
    log::info("qel::ipc", "metrics.family",
              {{"trace_id", request.trace_id.to_string()}, {"key_pattern", decoded->key_pattern}, {"rows", read->table.rows.size()},
               {"rows_total", read->table.rows_total}, {"band", read->table.band.size()}, {"cols", read->table.col_ts.size()},
               {"duration_ms", elapsed_ms(*deps.clock, start)}});
    // The table is moved away here, so the log line that counts its rows and columns has to come
    // first.
    co_return reply(deps, request, family_reply(*decoded, std::move(*read)));
  }
};

struct MomentsBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = read_record<MomentsRequest>(request, 4);
    if (!decoded) co_return failure(std::move(decoded.error()));
    if (auto refused = period_refusal(request.type, decoded->from, decoded->to)) co_return failure(std::move(*refused));
    std::vector<std::string> levels;
    // Without a level the list stays empty and goes to read_moments that way. An unknown level is
    // refused here, before the store is touched.
    if (decoded->level) {
      auto known = qel_metrics_store::moments::levels_at_least(*decoded->level);
      if (!known) {
        co_return failure(IpcError::invalid_payload(request.type,
                                                    fmt::format("уровень бывает info, warning или error, пришло «{}»", *decoded->level)));
      }
      levels = std::move(*known);
    }
    // No limit gives 200 and 5000 is cut to 2000; unlike limit_of there is no lower bound, so 0
    // stays 0.
    const std::uint64_t limit = decoded->limit ? std::min(*decoded->limit, kMaxMoments) : kDefaultMoments;
    auto read = co_await read_store(deps, request.type, [&](MetricsStore& store) {
      return qel_metrics_store::moments::read_moments(store, decoded->from, decoded->to, levels, limit);
    });
    if (!read) co_return failure(std::move(read.error()));
    log::info("qel::ipc", "metrics.moments", {{"trace_id", request.trace_id.to_string()}, {"count", read->size()}});
    // Rows are streamed through the writer between begin_array and end_array. The array must be
    // closed before take, which hands over the finished top-level value; with no moments read the
    // answer still holds an empty array.
    reports::ValueWriter rows;
    rows.begin_array();
    for (const auto& row : metrics::moments::moment_rows(*read)) metrics::write_moment(rows, row);
    rows.end_array();
    co_return reply(deps, request, Value{{"moments", rows.take()}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries family_entries(const CommandDeps& deps) {
  return {
      {"qel/metrics.family", make_handler(FamilyBody{deps})},
      {"qel/metrics.moments", make_handler(MomentsBody{deps})},
  };
}

}  // namespace qel_exec_reports::commands
