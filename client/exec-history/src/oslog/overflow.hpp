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
// when the room is full takes the place of the rarest one and its count
// plus one (the space-saving count), so a label far more frequent than the
// rest is always kept and its count is never less than its true one.
class LabelTally {
 public:
  explicit LabelTally(std::size_t room) : room_(room) {}
  void add(const std::string& label);
  // The most frequent first, at most `n`.
  std::vector<std::pair<std::string, std::uint64_t>> most_frequent(std::size_t n) const;

 private:
  std::size_t room_;
  std::map<std::string, std::uint64_t> counts_;
};

class Overflow {
 public:
  Overflow(std::string channel, std::size_t written) : channel_(std::move(channel)), written_(written) {}
  // `label` as the summary names it: the source and the label.
  void add(const OsEvent& event, const std::string& label);
  // The summary moment, when any event was counted.
  std::optional<qel_metrics_store::Moment> moment() const;

 private:
  std::string channel_;
  std::size_t written_;
  std::uint64_t count_ = 0;
  std::int64_t earliest_ts_ = 0;
  std::int64_t latest_ts_ = 0;
  OsEventLevel level_ = OsEventLevel::Warning;
  LabelTally labels_{64};
};

}  // namespace qel_exec_history::oslog::fold
