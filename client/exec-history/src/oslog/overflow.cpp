/*
 * Keeps running totals of events and turns them into one summary moment. Both ways in, for a
 * single event and for a group, first update the exact total, time span and worst level, then the
 * label tally, whose counts become bounds once its room is full. The summary takes its total from
 * the first and its list of labels from the second. Nothing here resets the totals, so they grow
 * for the life of the object.
 */
#include "oslog/overflow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog::fold {

namespace {

// How many of the most frequent labels the summary names.
constexpr std::size_t kNamedLabels = 10;

}  // namespace

void LabelTally::add(const std::string& key, const std::string& label, OsEventLevel level, std::uint64_t times) {
  if (auto it = counts_.find(key); it != counts_.end()) {
    it->second.count += times;
    // A lower enum value is the more severe level.
    if (static_cast<int>(level) < static_cast<int>(it->second.level)) it->second.level = level;
    return;
  }
  if (counts_.size() < room_) {
    counts_.emplace(key, Tallied{label, times, 0, level});
    return;
  }
  // The negated level breaks ties: of two labels with equal counts, the less severe has the
  // smaller pair and is evicted.
  const auto rarest = std::ranges::min_element(counts_, {}, [](const auto& item) {
    return std::pair(item.second.count, -static_cast<int>(item.second.level));
  });
  // Read before the erase, which invalidates the iterator. With a rarest count of 3, a new label
  // seen once enters with count 4, inherited 3, and so surely 1.
  const std::uint64_t inherited = rarest->second.count;
  counts_.erase(rarest);
  counts_.emplace(key, Tallied{label, inherited + times, inherited, level});
}

std::vector<LabelTally::Tallied> LabelTally::most_frequent(std::size_t n) const {
  std::vector<Tallied> out;
  out.reserve(counts_.size());
  for (const auto& [key, tallied] : counts_) out.push_back(tallied);
  // A count of 10 with 8 inherited (surely 2) ranks below a plain count of 5. Full ties keep key
  // order, because the sort is stable.
  std::ranges::stable_sort(out, [](const Tallied& a, const Tallied& b) {
    if (a.surely() != b.surely()) return a.surely() > b.surely();
    return static_cast<int>(a.level) < static_cast<int>(b.level);
  });
  if (out.size() > n) out.resize(n);
  return out;
}

void Overflow::count(std::uint64_t times, OsEventLevel level, std::int64_t earliest_ts, std::int64_t latest_ts, bool ahead) {
  // While count_ is 0 the other fields hold defaults, not observations, so the first call
  // overwrites them. For that reason count_ is raised last.
  if (count_ == 0 || earliest_ts < earliest_ts_) earliest_ts_ = earliest_ts;
  if (count_ == 0 || latest_ts > latest_ts_) latest_ts_ = latest_ts;
  if (!ahead && (!reached_ts_ || latest_ts > *reached_ts_)) reached_ts_ = latest_ts;
  if (count_ == 0 || static_cast<int>(level) < static_cast<int>(level_)) level_ = level;
  count_ += times;
}

void Overflow::add(const OsEvent& event, const std::string& key, const std::string& label, bool ahead) {
  count(1, event.level, event.ts, event.ts, ahead);
  labels_.add(key, label, event.level);
}

void Overflow::add_group(const std::string& key, const std::string& label, std::uint64_t times, OsEventLevel level,
                         std::int64_t earliest_ts, std::int64_t latest_ts, bool ahead) {
  count(times, level, earliest_ts, latest_ts, ahead);
  labels_.add(key, label, level, times);
}

std::optional<qel_metrics_store::Moment> Overflow::moment() const {
  if (count_ == 0) return std::nullopt;
  std::string details = fmt::format(
      "Пояснение: за один раунд из журнала {0} записывается не больше {1} событий; остальные сосчитаны здесь\n"
      "Журнал: {0}\nСобытий: {2}, первое {3}, последнее {4}\nЧаще всего:",
      channel_, written_, count_, utc_text(earliest_ts_), utc_text(latest_ts_));
  // A count that may hold another label's is named by what it surely holds.
  for (const auto& tallied : labels_.most_frequent(kNamedLabels)) {
    details += tallied.inherited == 0 ? fmt::format("\n{} — {}", tallied.label, tallied.count)
                                      : fmt::format("\n{} — не меньше {}", tallied.label, tallied.surely());
  }
  // When all the counted events were stamped ahead, reached_ts_ is empty and the latest stamp
  // stands in as the summary's time.
  return qel_metrics_store::Moment{.kind = "oslog",
                                   .level = std::string(level_text(level_)),
                                   .source = channel_,
                                   .ts = reached_ts_.value_or(latest_ts_),
                                   .title = fmt::format("{}: ещё {} событий сверх {} записей за раунд", channel_, count_, written_),
                                   .details = std::move(details),
                                   .infobase = std::nullopt};
}

}  // namespace qel_exec_history::oslog::fold
