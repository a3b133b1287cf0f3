// The events of a step past its moments: counted, with their most frequent
// labels, into one summary moment of the channel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::oslog::fold {

// The most frequent labels of a stream in bounded room: a label that comes
// when the room is full takes the place of the rarest one, counted from the
// rarest one's count (the space-saving count), so a label far more frequent
// than the rest is always kept. A label's count is then a bound: the
// rarest one's count it inherited may be none of its own, and what it
// surely has is its count less that. Among labels as rare, the least severe
// gives way and the most severe is named first, not the first in key order.
class LabelTally {
 public:
  struct Tallied {
    std::string label;
    std::uint64_t count = 0;
    std::uint64_t inherited = 0;  // of the count, what may be another label's
    OsEventLevel level = OsEventLevel::Warning;  // the most severe counted
    std::uint64_t surely() const { return count - inherited; }
  };

  explicit LabelTally(std::size_t room) : room_(room) {}
  // `times` events of the label that `key` names.
  void add(const std::string& key, const std::string& label, OsEventLevel level, std::uint64_t times = 1);
  // The most surely frequent first, at most `n`.
  std::vector<Tallied> most_frequent(std::size_t n) const;

 private:
  std::size_t room_;
  std::map<std::string, Tallied> counts_;
};

class Overflow {
 public:
  Overflow(std::string channel, std::size_t written) : channel_(std::move(channel)), written_(written) {}
  // One event; `label` as the summary names it (the source and the label),
  // `key` what tells its label from others; `ahead` when it is stamped
  // after the step began.
  void add(const OsEvent& event, const std::string& key, const std::string& label, bool ahead);
  // The events of a group that gave way, counted whole.
  void add_group(const std::string& key, const std::string& label, std::uint64_t count, OsEventLevel level,
                 std::int64_t earliest_ts, std::int64_t latest_ts, bool ahead);
  // The most severe level counted, when any event was.
  std::optional<OsEventLevel> level() const { return count_ == 0 ? std::nullopt : std::optional(level_); }
  // The summary moment, when any event was counted.
  std::optional<qel_metrics_store::Moment> moment() const;

 private:
  void count(std::uint64_t times, OsEventLevel level, std::int64_t earliest_ts, std::int64_t latest_ts, bool ahead);

  std::string channel_;
  std::size_t written_;
  std::uint64_t count_ = 0;
  std::int64_t earliest_ts_ = 0;
  std::int64_t latest_ts_ = 0;
  // The latest of those not stamped ahead: the summary's own time, which
  // is never one the clock has not reached while it counts any such.
  std::optional<std::int64_t> reached_ts_;
  OsEventLevel level_ = OsEventLevel::Warning;
  LabelTally labels_{64};
};

}  // namespace qel_exec_history::oslog::fold
