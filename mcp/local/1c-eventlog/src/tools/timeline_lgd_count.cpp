#include "tools/timeline_lgd_count.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

#include <sqlite3.h>

#include "format/lgd_statement.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::lgd::LgdError;
using format::lgd::Statement;

// One interval's rows, folded as they come along the index on date. Every
// value is a bound parameter.
constexpr std::string_view kCountOneInterval =
    "SELECT interval_counts(date, rowID, severity, transactionStatus, appCode, eventCode, session, connectID) "
    "FROM EventLog WHERE date >= ?1 AND date <= ?2";

// Each connection reads on a thread of its own; the rows of a large log are
// mostly in the disk cache, so a few threads read it that much sooner.
constexpr std::size_t kMaxConnections = 4;
constexpr int kStepsBetweenChecks = 10'000;

// The intervals shared out to the connections, and their outcomes.
class Counting {
 public:
  Counting(const std::vector<IntervalTicks>& intervals, const std::function<bool()>& stop)
      : intervals_(intervals), stop_(stop), outcomes_(intervals.size()), needed_(intervals.size()) {}

  // The next interval in order; none when no interval is left that the
  // answer needs.
  std::optional<std::size_t> take() {
    const auto index = next_.fetch_add(1);
    if (index >= needed_.load()) return std::nullopt;
    return index;
  }

  const IntervalTicks& ticks(std::size_t index) const { return intervals_[index]; }

  // Asked while an interval is read.
  bool abandoned(std::size_t index) const { return index >= needed_.load() || stop_(); }

  // An error or an odd value decides the answer: the intervals after it
  // are not needed, the ones before it still are.
  void finish(std::size_t index, std::expected<IntervalCounts, LgdError> outcome) {
    const bool decides = !outcome || outcome->odd;
    outcomes_[index] = std::move(outcome);
    auto needed = needed_.load();
    while (decides && index + 1 < needed && !needed_.compare_exchange_weak(needed, index + 1)) {
    }
  }

  std::vector<IntervalOutcome> outcomes() && { return std::move(outcomes_); }

 private:
  const std::vector<IntervalTicks>& intervals_;
  const std::function<bool()>& stop_;
  // Each written by the one connection that took the interval.
  std::vector<IntervalOutcome> outcomes_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> needed_;
};

class CountingConnection {
 public:
  static std::expected<CountingConnection, LgdError> open(const std::string& database, const FoldCodes& codes) {
    auto db = format::lgd::open_read_only(database);
    if (!db) return std::unexpected(db.error());
    if (auto defined = define_interval_counts(db->get(), codes); !defined) return std::unexpected(defined.error());
    auto statement = Statement::prepare(db->get(), kCountOneInterval);
    if (!statement) return std::unexpected(statement.error());
    return CountingConnection(std::move(*db), std::move(*statement));
  }

  // Counts the intervals it takes until none is left or one is cut.
  void run(Counting& counting) {
    counting_ = &counting;
    sqlite3_progress_handler(db_.get(), kStepsBetweenChecks, &CountingConnection::abandon, this);
    while (const auto index = counting.take()) {
      current_ = *index;
      auto outcome = count(counting.ticks(*index));
      if (!outcome) return;
      counting.finish(*index, std::move(*outcome));
    }
  }

 private:
  CountingConnection(format::lgd::Connection db, Statement statement)
      : db_(std::move(db)), statement_(std::move(statement)) {}

  static int abandon(void* self) {
    const auto& connection = *static_cast<const CountingConnection*>(self);
    return connection.counting_->abandoned(connection.current_) ? 1 : 0;
  }

  // None when the read was interrupted.
  std::optional<std::expected<IntervalCounts, LgdError>> count(const IntervalTicks& ticks) {
    statement_.reset();
    for (const auto& [index, tick] : {std::pair{1, ticks.first}, std::pair{2, ticks.last}}) {
      if (auto bound = statement_.bind(index, tick); !bound) return std::unexpected(bound.error());
    }
    auto row = statement_.step();
    if (!row) {
      if ((sqlite3_extended_errcode(db_.get()) & 0xff) == SQLITE_INTERRUPT) return std::nullopt;
      return std::unexpected(row.error());
    }
    const auto blob = statement_.blob(0);
    if (!blob) return std::unexpected(blob.error());
    auto counts = read_interval_counts(*blob);
    if (!counts) return std::unexpected(format::lgd::query_error("interval counts of an unknown form"));
    return std::move(*counts);
  }

  // The statement goes before the connection it belongs to.
  format::lgd::Connection db_;
  Statement statement_;
  Counting* counting_ = nullptr;
  std::size_t current_ = 0;
};

}  // namespace

std::expected<std::vector<IntervalOutcome>, LgdError> count_intervals_at_once(
    const std::string& database, const std::vector<IntervalTicks>& intervals, const FoldCodes& codes,
    const std::function<bool()>& stop) {
  const auto wanted =
      std::min<std::size_t>({intervals.size(), kMaxConnections, std::max(1U, std::thread::hardware_concurrency())});
  std::vector<CountingConnection> connections;
  for (std::size_t i = 0; i < wanted; ++i) {
    auto connection = CountingConnection::open(database, codes);
    if (!connection) return std::unexpected(connection.error());
    connections.push_back(std::move(*connection));
  }
  Counting counting(intervals, stop);
  {
    // Joined at the end of the block, before the connections and the counting go.
    std::vector<std::jthread> threads;
    for (auto& connection : connections) threads.emplace_back([&counting, &own = connection] { own.run(counting); });
  }
  return std::move(counting).outcomes();
}

}  // namespace qel_eventlog_server::tools::timeline
