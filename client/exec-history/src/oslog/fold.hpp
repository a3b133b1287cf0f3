// How the kept events of one source step become moments: a kernel report
// and the lines of one unit failure become one moment each, and repeats of
// one label over all the pages of the step fold into one. A step writes at
// most a bounded number of moments; the events past them are counted in one
// summary, so that a step holds no more than that many groups however many
// labels its events have.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslog/label.hpp"
#include "oslog/overflow.hpp"
#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_exec_history/oslog/event.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::oslog::fold {

// The most moments one step writes for its channel.
inline constexpr std::size_t kMaxStepMoments = 1000;

struct Explained {
  OsEvent event;
  const Entry* entry = nullptr;
  std::optional<std::string> lines;  // the other lines of its report or unit failure
};

class MomentFold {
 public:
  MomentFold(const File& dictionary, std::string channel, std::size_t max_moments = kMaxStepMoments)
      : dictionary_(dictionary), overflow_(std::move(channel), max_moments), max_moments_(max_moments) {}
  // The kept events of one page, in read order.
  void add(std::vector<OsEvent> events);
  std::vector<qel_metrics_store::Moment> moments() const;

 private:
  // Up to kFoldAbove events in read order while there are no more and the
  // step has room for their moments; past that only the count, the earliest
  // time and the latest event.
  struct Group {
    std::vector<Explained> first;
    std::size_t count = 0;
    bool folded = false;
    std::optional<Explained> latest;
    std::int64_t earliest_ts = 0;
    std::size_t yields() const { return folded ? 1 : first.size(); }
    void add(Explained x, bool room);
  };

  void add_one(Explained x);

  const File& dictionary_;
  std::map<std::string, Group> groups_;
  Overflow overflow_;
  std::size_t max_moments_;
  std::size_t yielded_ = 0;  // the moments the groups yield as they stand
};

}  // namespace qel_exec_history::oslog::fold
