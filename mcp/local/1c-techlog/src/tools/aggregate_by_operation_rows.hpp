// The rows of one process directory as the operation grouping takes them:
// read from the index in column batches, their properties scanned out of
// the props text, their texts interned and their property records pooled.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "grouping/operations.hpp"
#include "jsonrpc.hpp"
#include "tools/aggregate_by_operation_props.hpp"
#include "tools/query_stream.hpp"
#include "tools/text_interner.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

using grouping::operations::InfobaseSet;
using grouping::operations::OperationEvent;
using grouping::operations::OperationEventKind;
using grouping::operations::OperationEventProps;
using jsonrpc::RpcError;

// Row ids from `from` up to `to`, not included.
struct RowidRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

struct OperationRowFilter {
  std::string_view process_dir;
  const InfobaseSet* infobases = nullptr;  // the prefilter, when given and not empty
  std::optional<std::string_view> client;  // only this t:clientID
  std::optional<RowidRange> rowids;        // only these rows of the index
};

// Property records in blocks that never move what they hold: a deque's
// blocks of 512 bytes hold four records and spend a fifth as much again
// on their own bookkeeping. A block is bigger than the allocator's largest
// heap allocation, so it is mapped on its own and given back whole when
// the rows go, instead of leaving freed heap for the next directory to
// find scattered; its pages cost memory only once records fill them.
class PropsStore {
 public:
  const OperationEventProps& add(const OperationEventProps& props);

 private:
  static constexpr std::size_t block_records = (std::size_t{32} << 20) / sizeof(OperationEventProps) + 1;
  std::vector<std::vector<OperationEventProps>> blocks_;
};

// The texts and property records that rows point into.
struct RowStore {
  TextInterner texts;
  PropsStore props;
};

// A directory's rows with what they point into.
struct InputRows {
  std::vector<OperationEvent> rows;
  std::vector<std::unique_ptr<const RowStore>> stores;
};

// The rows of `more` after those of `into`, which keeps their stores; the
// copied rows go at once.
void append_rows(InputRows& into, InputRows more);

// The rows of one directory while they are read.
class OperationInput {
 public:
  void append(std::string_view process_dir, const PropertyTexts& texts, std::int64_t end_us, std::int64_t duration_us,
              std::uint32_t level, OperationEventKind kind);

  // Room for this many rows; a list grown by doubling holds up to twice
  // its rows, and both copies while it moves.
  void reserve(std::uint64_t rows) { rows_.reserve(rows); }
  const std::vector<OperationEvent>& rows() const { return rows_; }
  // The rows and their store, with the record lookup dropped.
  InputRows take_rows() &&;

 private:
  // The identities of a record's thirteen texts: interned texts are equal
  // exactly when they are the same text.
  using PropsKey = std::array<TextInterner::Text, TextInterner::slots>;
  using Props = const OperationEventProps*;
  // A record with its hash, so that growing the pool reads no record and a
  // lookup reads only those whose hash is the key's.
  struct Entry {
    Props props = nullptr;
    std::size_t hash = 0;
  };
  struct Probe {
    const PropsKey& key;
    std::size_t hash = 0;
  };
  struct EntryHash {
    using is_transparent = void;
    std::size_t operator()(const Entry& entry) const { return entry.hash; }
    std::size_t operator()(const Probe& probe) const { return probe.hash; }
  };
  struct EntryEqual {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const { return a.props == b.props; }
    bool operator()(const Probe& probe, const Entry& entry) const;
    bool operator()(const Entry& entry, const Probe& probe) const { return (*this)(probe, entry); }
  };
  static std::size_t hash_of(const PropsKey& key);

  // A connection's last texts and record: its rows share its connection's
  // texts and, within a call, its context, whatever rows of other
  // connections come between them.
  struct Connection {
    PropsKey key{};
    Props props = nullptr;
  };

  Props props_for(const PropsKey& key);

  std::vector<OperationEvent> rows_;
  std::unique_ptr<RowStore> store_ = std::make_unique<RowStore>();
  // The records, found by their texts: a busy hour pools millions.
  boost::unordered_flat_set<Entry, EntryHash, EntryEqual> pool_;
  PropsKey last_key_{};
  Props last_props_ = nullptr;
  // By the connection's interned t:clientID.
  boost::unordered_flat_map<TextInterner::Text, Connection> connections_;
};

// The filter's events of kinds the grouping reads in [lower, upper), each
// with a t:clientID, appended to `input` in the order the index returns them.
std::expected<void, RpcError> read_rows(indexer::duckdb::Connection& connection, std::int64_t lower,
                                        std::int64_t upper, const OperationRowFilter& filter, OperationInput& input);

struct TextColumn {
  const duckdb_string_t* data = nullptr;
  std::uint64_t* validity = nullptr;  // null when every entry is valid
};

std::expected<duckdb_vector, RpcError> column_at(const query::Batch& batch, std::uint64_t index);
std::expected<TextColumn, RpcError> text_column(const query::Batch& batch, std::uint64_t index);
// None for a null entry.
std::optional<std::string_view> text_at(const TextColumn& column, std::uint64_t row);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
