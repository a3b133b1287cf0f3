// How the kept events of one source step become moments: a kernel report
// and the lines of one unit failure become one moment each, and repeats of
// one label over all the pages of the step fold into one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_exec_history/oslog/event.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::oslog::fold {

struct Explained {
  OsEvent event;
  const Entry* entry = nullptr;
  std::optional<std::string> lines;  // the other lines of its report or unit failure
};

class MomentFold {
 public:
  explicit MomentFold(const File& dictionary) : dictionary_(dictionary) {}
  // The kept events of one page, in read order.
  void add(std::vector<OsEvent> events);
  std::vector<qel_metrics_store::Moment> moments() const;

 private:
  // Up to kFoldAbove events in read order while there are no more; past
  // that only the count, the earliest time and the latest event.
  struct Group {
    std::vector<Explained> first;
    std::size_t count = 0;
    std::optional<Explained> latest;
    std::int64_t earliest_ts = 0;
    void add(Explained x);
  };

  const File& dictionary_;
  std::map<std::string, Group> groups_;
};

// The label of a line no entry explains: digit runs masked as '#', and a
// leading time stamp, process id or line counter left out, so that repeats
// that differ only in them fold; the first 40 characters.
std::string masked_label(std::string_view line);

}  // namespace qel_exec_history::oslog::fold
