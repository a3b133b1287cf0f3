// One process directory of an operations window: the main read with its
// margin, the lookback for long calls, the grouping, and the merge of its
// result into the window's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/operations.hpp"
#include "indexer/duckdb/connection.hpp"
#include "jsonrpc.hpp"
#include "tools/aggregate_by_operation_rows.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

using grouping::operations::GroupingResult;
using grouping::operations::InfobaseSet;
using jsonrpc::RpcError;

inline constexpr std::int64_t read_margin_us = 600'000'000;           // 10 minutes
inline constexpr std::int64_t lookback_lead_us = 60'000'000;          // 1 minute
inline constexpr std::int64_t lookback_limit_us = 21'600'000'000;     // 6 hours

struct FlowWindow {
  std::int64_t from_us = 0;
  std::int64_t to_us = 0;
  std::int64_t read_from_us = 0;  // from − the read margin
};

struct FlowCounters {
  std::uint64_t events = 0;             // rows taken by all reads
  std::uint64_t capped_long_calls = 0;  // lookback reads raised to the limit
};

// A working-process directory and the rows of the read kinds it holds in
// the main read's range, before the infobase and client tests, with the
// first and last of their row ids.
struct DirectoryRows {
  std::string name;
  std::uint64_t rows = 0;
  std::int64_t first_rowid = 0;
  std::int64_t last_rowid = -1;
};

// Ranges of row ids, in order, of about `piece_rows` rows each and at most
// `pieces` of them, that together hold every row of the directory; none
// means the directory is read whole.
std::vector<std::optional<RowidRange>> read_pieces(const DirectoryRows& dir, unsigned pieces,
                                                   std::uint64_t piece_rows);

// The main read of one piece of a directory.
std::expected<InputRows, RpcError> read_piece(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                              std::optional<RowidRange> rowids, const FlowWindow& window,
                                              const InfobaseSet* infobases);

// The directory's pieces in row id order give the rows the index returns
// for the whole range, as one read would; the lookbacks follow them.
std::expected<GroupingResult, RpcError> group_pieces(indexer::duckdb::Connection& connection, const DirectoryRows& dir,
                                                     std::vector<InputRows>&& pieces, const FlowWindow& window,
                                                     const InfobaseSet* infobases, FlowCounters& counters);

// The parts' runs sorted by end, an earlier part's first at equal ends, and
// their counters added up: the parts are merged once they are all there,
// into a list made to size, so that no copy of the runs grows while
// directories are still read.
GroupingResult merge_parts(std::vector<GroupingResult>&& parts);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
