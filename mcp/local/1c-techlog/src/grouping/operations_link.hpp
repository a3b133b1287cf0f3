// Ties database, lock and context rows to the calls of their connection,
// and indexes the transaction and hold border rows of every session.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "grouping/operations.hpp"

namespace qel_techlog_server::grouping::operations::link {

inline constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// One entry of the call list: a CALL row in row order.
struct Call {
  std::uint32_t row = 0;
  CallClass call_class = CallClass::Excluded;
  std::optional<std::string_view> infobase;  // of the request
};

struct Links {
  std::vector<std::uint32_t> owner;          // per row: the owning call's position, or none
  std::vector<std::uint32_t> context;        // per call: the row of its context row, or none
  std::vector<std::uint32_t> child_offsets;  // per call, and one past the last
  std::vector<std::uint32_t> children;       // rows, per owner in connection order
  std::vector<std::uint32_t> loose;          // SDBL, DBMS and TLOCK rows without an owner

  std::span<const std::uint32_t> children_of(std::uint32_t call) const {
    return std::span(children).subspan(child_offsets[call], child_offsets[call + 1] - child_offsets[call]);
  }
};

// The connections are linked on up to `threads` threads; the links are the
// same.
Links link_rows(std::span<const OperationEvent> rows, std::span<const Call> calls, unsigned threads = 1);

// The identity of a 1C session within one grouping.
struct SessionKey {
  std::string_view process_dir;
  std::string_view infobase;
  std::string_view session;
  friend auto operator<=>(const SessionKey&, const SessionKey&) = default;
};

// An SDBL row that marks the border of a transaction or a connection hold.
bool is_wrapper(const OperationEvent& row);

// Per session, its wrapper rows by end, then row position.
using WrapperIndex = std::map<SessionKey, std::vector<std::uint32_t>>;
WrapperIndex index_wrappers(std::span<const OperationEvent> rows);

}  // namespace qel_techlog_server::grouping::operations::link
