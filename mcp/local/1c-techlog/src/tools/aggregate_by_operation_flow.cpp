#include "tools/aggregate_by_operation_flow.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "tools/aggregate_by_operation_rows.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

namespace ops = grouping::operations;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

// A working call or a background job start of a requested infobase that
// ended in the window but began before the read margin.
bool is_long_call(const ops::OperationEvent& row, const FlowWindow& window, const InfobaseSet* infobases) {
  if (row.kind != ops::OperationEventKind::CALL) return false;
  if (ops::event_start(row) >= window.read_from_us) return false;
  if (row.end_us < window.from_us || row.end_us >= window.to_us) return false;
  const auto infobase = ops::event_infobase(row, infobases);
  if (!infobase) return false;
  const auto call_class = ops::classify_call(row, infobase);
  return call_class == ops::CallClass::BackgroundJob || call_class == ops::CallClass::Work;
}

// Per client, the earliest start of its long calls.
std::map<std::string, std::int64_t> long_call_clients(const std::vector<ops::OperationEvent>& rows,
                                                      const FlowWindow& window, const InfobaseSet* infobases) {
  std::map<std::string, std::int64_t> clients;
  for (const auto& row : rows) {
    if (!is_long_call(row, window, infobases)) continue;
    const auto start = ops::event_start(row);
    auto [found, added] = clients.try_emplace(*row.props->client_id, start);
    if (!added) found->second = std::min(found->second, start);
  }
  return clients;
}

// The directory's rows of the window with its margin and of the lookbacks;
// the record lookup goes when it returns; the rows keep their store.
std::expected<InputRows, RpcError> read_directory(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                                  const FlowWindow& window, const InfobaseSet* infobases,
                                                  FlowCounters& counters) {
  const std::string_view process_dir = dir.name;
  OperationInput input;
  input.reserve(dir.rows);
  const OperationRowFilter main_filter{process_dir, infobases, std::nullopt};
  if (auto read = read_rows(connection, window.read_from_us, window.to_us, main_filter, input); !read)
    return std::unexpected(std::move(read.error()));

  // The events of a long call's client from just before the call began, so
  // its context rows, holds and children are there to group.
  const auto floor = saturating_sub(window.from_us, lookback_limit_us);
  for (const auto& [client, start] : long_call_clients(input.rows(), window, infobases)) {
    auto lower = saturating_sub(start, lookback_lead_us);
    if (lower < floor) {
      lower = floor;
      ++counters.capped_long_calls;
    }
    const OperationRowFilter filter{process_dir, nullptr, client};
    if (auto read = read_rows(connection, lower, window.read_from_us, filter, input); !read)
      return std::unexpected(std::move(read.error()));
  }
  return std::move(input).take_rows();
}

// The rows and their store go before the merge, which may move every run
// of the window.
GroupingResult group_rows(InputRows input, const FlowWindow& window, const InfobaseSet* infobases) {
  return ops::build_operations(input.rows, {window.from_us, window.to_us}, infobases);
}

}  // namespace

std::expected<void, RpcError> group_directory(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                              const FlowWindow& window, const InfobaseSet* infobases,
                                              GroupingResult& merged, FlowCounters& counters) {
  auto input = read_directory(connection, dir, window, infobases, counters);
  if (!input) return std::unexpected(std::move(input.error()));
  counters.events += input->rows.size();
  merge(merged, group_rows(std::move(*input), window, infobases));
  return {};
}

void merge(GroupingResult& merged, GroupingResult&& part) {
  const auto middle = static_cast<std::ptrdiff_t>(merged.runs.size());
  merged.runs.insert(merged.runs.end(), std::make_move_iterator(part.runs.begin()),
                     std::make_move_iterator(part.runs.end()));
  std::ranges::inplace_merge(merged.runs, merged.runs.begin() + middle, {}, &ops::OperationRun::end);
  for (auto& [infobase, users] : part.users) merged.users[infobase].merge(users);
  merged.calls += part.calls;
  merged.sessionless_calls += part.sessionless_calls;
  merged.open_spans += part.open_spans;
  merged.cut_spans += part.cut_spans;
  merged.stray_closes += part.stray_closes;
  merged.loose_events += part.loose_events;
  merged.clamped += part.clamped;
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
