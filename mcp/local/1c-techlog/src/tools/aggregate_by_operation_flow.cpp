#include "tools/aggregate_by_operation_flow.hpp"

#include <algorithm>
#include <limits>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <utility>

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

// The events of a long call's client from just before the call began, so
// its context rows, holds and children are there to group: read after the
// main rows, client by client.
std::expected<void, RpcError> read_lookbacks(indexer::duckdb::Connection& connection, std::string_view process_dir,
                                             const FlowWindow& window, const InfobaseSet* infobases,
                                             InputRows& rows, FlowCounters& counters) {
  const auto clients = long_call_clients(rows.rows, window, infobases);
  if (clients.empty()) return {};
  OperationInput input;
  const auto floor = saturating_sub(window.from_us, lookback_limit_us);
  for (const auto& [client, start] : clients) {
    auto lower = saturating_sub(start, lookback_lead_us);
    if (lower < floor) {
      lower = floor;
      ++counters.capped_long_calls;
    }
    const OperationRowFilter filter{process_dir, nullptr, client, std::nullopt};
    if (auto read = read_rows(connection, lower, window.read_from_us, filter, input); !read)
      return std::unexpected(std::move(read.error()));
  }
  append_rows(rows, std::move(input).take_rows());
  return {};
}

}  // namespace

std::vector<std::optional<RowidRange>> read_pieces(const DirectoryRows& dir, unsigned pieces,
                                                   std::uint64_t piece_rows) {
  const auto per_piece = std::max<std::uint64_t>(piece_rows, 1);
  const auto whole = dir.rows / per_piece + (dir.rows % per_piece != 0 ? 1 : 0);
  const auto wanted = std::clamp<std::uint64_t>(whole, 1, std::max(pieces, 1U));
  if (wanted == 1 || dir.last_rowid < dir.first_rowid) return {std::nullopt};
  const auto span = static_cast<std::uint64_t>(dir.last_rowid - dir.first_rowid) + 1;
  const auto count = std::min(wanted, span);
  const auto bound = [&](std::uint64_t i) {
    return i == count ? dir.last_rowid + 1 : dir.first_rowid + static_cast<std::int64_t>(span / count * i);
  };
  std::vector<std::optional<RowidRange>> out;
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(RowidRange{bound(i), bound(i + 1)});
  return out;
}

std::expected<InputRows, RpcError> read_piece(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                              std::optional<RowidRange> rowids, const FlowWindow& window,
                                              const InfobaseSet* infobases) {
  OperationInput input;
  // Room for the whole directory: what a piece leaves unused is never
  // touched, so it costs address space but no memory.
  input.reserve(dir.rows);
  const OperationRowFilter filter{dir.name, infobases, std::nullopt, rowids};
  if (auto read = read_rows(connection, window.read_from_us, window.to_us, filter, input); !read)
    return std::unexpected(std::move(read.error()));
  return std::move(input).take_rows();
}

std::expected<GroupingResult, RpcError> group_pieces(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                                     std::vector<InputRows>&& pieces, const FlowWindow& window,
                                                     const InfobaseSet* infobases, FlowCounters& counters) {
  const auto pieces_read = pieces.size();
  auto rows = std::move(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) append_rows(rows, std::move(pieces[i]));
  pieces.clear();
  if (auto read = read_lookbacks(connection, dir.name, window, infobases, rows, counters); !read)
    return std::unexpected(std::move(read.error()));
  counters.events += rows.rows.size();
  // The rows and their stores go before the merge, which may move every
  // run of the window.
  // A directory big enough to be read in pieces is grouped on as many
  // threads as read it.
  const auto threads = static_cast<unsigned>(pieces_read);
  return ops::build_operations(rows.rows, {window.from_us, window.to_us}, infobases, threads);
}

GroupingResult merge_parts(std::vector<GroupingResult>&& parts) {
  GroupingResult merged;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.runs.size();
  merged.runs.reserve(total);
  // The next run of each part, the earliest end first, the earlier part at
  // equal ends.
  using Next = std::pair<std::int64_t, std::size_t>;
  std::priority_queue<Next, std::vector<Next>, std::greater<>> heads;
  std::vector<std::size_t> taken(parts.size(), 0);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].runs.empty()) heads.emplace(parts[p].runs.front().end, p);
  }
  while (!heads.empty()) {
    const auto p = heads.top().second;
    heads.pop();
    auto& runs = parts[p].runs;
    merged.runs.push_back(std::move(runs[taken[p]]));
    if (++taken[p] < runs.size()) heads.emplace(runs[taken[p]].end, p);
  }
  for (auto& part : parts) {
    for (auto& [infobase, users] : part.users) merged.users[infobase].merge(users);
    merged.calls += part.calls;
    merged.sessionless_calls += part.sessionless_calls;
    merged.open_spans += part.open_spans;
    merged.cut_spans += part.cut_spans;
    merged.stray_closes += part.stray_closes;
    merged.loose_events += part.loose_events;
    merged.clamped += part.clamped;
  }
  parts.clear();
  return merged;
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
