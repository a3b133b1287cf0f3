// How the kept events of one source step become moments: a kernel report
// and the lines of one unit failure become one moment each, and repeats of
// one label over all the pages of the step fold into one. A step writes at
// most a bounded number of moments; the events past them are counted in one
// summary, so that a step holds no more than that many groups however many
// labels its events have.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "oslog/label.hpp"
#include "oslog/overflow.hpp"
#include "oslog/postgres.hpp"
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

// An event stamped after the step began (in µs) was stored because the
// clock stepped back: it folds only with repeats stamped ahead too, and is
// joined to no line of the clock's time.
class MomentFold {
 public:
  MomentFold(const File& dictionary, std::string channel, std::size_t max_moments = kMaxStepMoments,
             std::int64_t started_usec = std::numeric_limits<std::int64_t>::max())
      : dictionary_(dictionary),
        overflow_(std::move(channel), max_moments),
        max_moments_(max_moments),
        started_usec_(started_usec) {}
  // The kept events of one page, in read order.
  void add(std::vector<OsEvent> events);
  // `late`: the lines counted for PostgreSQL's messages closed early.
  std::vector<qel_metrics_store::Moment> moments(const postgres::LateLines& late = {}) const;
  // The moment that holds an event whose message may go on after the step
  // (UntoldLines::open), and whether it shows that message, for the last
  // kHeldOpen of them.
  struct Holder {
    std::string moment;
    bool shown = false;
  };
  std::optional<Holder> holder_of(const std::string& identity) const;
  static constexpr std::size_t kHeldOpen = postgres::kHandedClosed + postgres::kOpenMessages;

 private:
  // The events of one label. Up to kFoldAbove of them in read order while
  // there are no more and the step has room for their moments; past that
  // only the count, the earliest time and the latest event. Each text is
  // cut where a moment's details cut it, the repeats' as the first's, so
  // that no moment of a label shows less of its message than another; the
  // step holds at most max_moments of them, so its room does not grow with
  // the length of their lines.
  struct Group {
    std::string label;  // as the summary names it
    std::string key;    // as its moments keep it (label_key)
    OsEventLevel level = OsEventLevel::Warning;
    std::uint64_t arrival = 0;
    std::vector<Explained> first;
    std::size_t count = 0;
    bool folded = false;
    std::optional<Explained> latest;
    // The identity of the event read last, a folded moment's own: rounds
    // read the journal in its order, so no earlier moment holds the last
    // one read, while the latest in time may be an entry of another boot
    // that an earlier moment holds.
    std::optional<std::string> last_read;
    std::int64_t earliest_ts = 0;
    bool ahead = false;  // of events stamped after the step began
    std::size_t yields() const { return folded ? 1 : first.size(); }
    std::int64_t latest_ts() const;
    void add(Explained x, bool room);
    void fold();
  };

  // Where a group stands when the step runs out of room: the least severe
  // and, within a level, the latest to come gives way first.
  using Rank = std::tuple<int, std::uint64_t, std::string>;
  static Rank rank_of(const Group& group, const std::string& key);

  void add_one(Explained x);
  // Folds, then moves into the summary, the groups that give way to an event
  // of `level` until there is room for one more moment; false when none
  // gives way.
  bool make_room(OsEventLevel level);

  bool ahead(const OsEvent& event) const { return event.usec > started_usec_; }

  const File& dictionary_;
  std::map<std::string, Group> groups_;
  std::set<Rank> ranks_;
  Overflow overflow_;
  std::size_t max_moments_;
  std::int64_t started_usec_;
  // Of the events whose messages may go on, their groups' keys.
  std::map<std::string, std::string> open_groups_;
  std::deque<std::string> open_order_;
  std::size_t yielded_ = 0;  // the moments the groups yield as they stand
  std::uint64_t arrivals_ = 0;
};

}  // namespace qel_exec_history::oslog::fold
