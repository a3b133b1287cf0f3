// The calls of one 1C session in the order they ended, paired into closed
// hold spans and single calls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/operations.hpp"
#include "grouping/operations_link.hpp"

namespace qel_techlog_server::grouping::operations::sessions {

enum class HoldMark : std::uint8_t { Open, Close, None };

HoldMark hold_mark(const OperationEvent& call_row);

struct SessionCall {
  std::uint32_t call = 0;
  CallClass call_class = CallClass::Work;
  HoldMark mark = HoldMark::None;
  bool in_window = false;
};

struct Candidate {
  std::uint32_t begin = 0;  // into Candidates::calls
  std::uint32_t end = 0;
  bool span = false;
};

struct Candidates {
  std::vector<std::uint32_t> calls;  // call positions of all candidates, one after another
  std::vector<Candidate> list;       // in the order appended

  std::span<const std::uint32_t> calls_of(const Candidate& candidate) const {
    return std::span(calls).subspan(candidate.begin, candidate.end - candidate.begin);
  }
};

// Sorts the session's calls by end and pairs them; open, cut and stray
// holds are counted into `counters`.
Candidates pair_holds(std::vector<SessionCall>& session, std::span<const OperationEvent> rows,
                      std::span<const link::Call> calls, GroupingResult& counters);

}  // namespace qel_techlog_server::grouping::operations::sessions
