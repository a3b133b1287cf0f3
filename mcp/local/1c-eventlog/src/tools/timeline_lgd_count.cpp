#include "tools/timeline_lgd_count.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "format/lgd_statement.hpp"

namespace qel_eventlog_server::tools::timeline {

using format::lgd::LgdError;
using format::lgd::Statement;

namespace {

// One interval's rows, folded as they come along the index on date. Every
// value is a bound parameter.
constexpr std::string_view kCountOneInterval =
    "SELECT interval_counts(date, rowID, severity, transactionStatus, appCode, eventCode, session, connectID) "
    "FROM EventLog WHERE date >= ?1 AND date <= ?2";

// Each connection reads on a thread of its own; the rows of a large log are
// mostly in the disk cache, so a few threads read it that much sooner.
constexpr std::size_t kMaxConnections = 4;
// The connections count at most this many intervals each beyond the one
// handed over last, so that the counts waiting to be taken stay few.
constexpr std::size_t kAheadPerConnection = 2;
constexpr int kStepsBetweenChecks = 10'000;

}  // namespace

class CountingConnection {
 public:
  static std::expected<std::unique_ptr<CountingConnection>, LgdError> open(const std::string& database,
                                                                          const FoldCodes& codes) {
    auto db = format::lgd::open_read_only(database);
    if (!db) return std::unexpected(db.error());
    if (auto defined = define_interval_counts(db->get(), codes); !defined) return std::unexpected(defined.error());
    auto statement = Statement::prepare(db->get(), kCountOneInterval);
    if (!statement) return std::unexpected(statement.error());
    return std::unique_ptr<CountingConnection>(new CountingConnection(std::move(*db), std::move(*statement)));
  }

  // Counts the intervals it takes until none is left; a read cut short
  // ends it.
  void run(ConcurrentCounts& counts) {
    sqlite3_progress_handler(db_.get(), kStepsBetweenChecks, &CountingConnection::abandon, &counts);
    while (const auto index = counts.take()) {
      auto outcome = count(counts.ticks(*index));
      const bool cut = !outcome;
      counts.finish(*index, std::move(outcome));
      if (cut) return;
    }
  }

 private:
  CountingConnection(format::lgd::Connection db, Statement statement)
      : db_(std::move(db)), statement_(std::move(statement)) {}

  static int abandon(void* counts) { return static_cast<const ConcurrentCounts*>(counts)->abandoned() ? 1 : 0; }

  IntervalOutcome count(const IntervalTicks& ticks) {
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
};

ConcurrentCounts::ConcurrentCounts(std::vector<IntervalTicks> intervals, const std::function<bool()>& stop)
    : intervals_(std::move(intervals)), stop_(stop), outcomes_(intervals_.size()), finished_(intervals_.size()) {}

std::expected<std::unique_ptr<ConcurrentCounts>, LgdError> ConcurrentCounts::start(
    const std::string& database, std::vector<IntervalTicks> intervals, const FoldCodes& codes,
    const std::function<bool()>& stop) {
  std::unique_ptr<ConcurrentCounts> counts(new ConcurrentCounts(std::move(intervals), stop));
  const auto wanted = std::min<std::size_t>(
      {counts->intervals_.size(), kMaxConnections, std::max(1U, std::thread::hardware_concurrency())});
  for (std::size_t i = 0; i < wanted; ++i) {
    auto connection = CountingConnection::open(database, codes);
    if (!connection) return std::unexpected(connection.error());
    counts->connections_.push_back(std::move(*connection));
  }
  counts->ahead_ = wanted * kAheadPerConnection;
  for (auto& connection : counts->connections_) {
    counts->threads_.emplace_back([&counts = *counts, &own = *connection] { own.run(counts); });
  }
  return counts;
}

ConcurrentCounts::~ConcurrentCounts() { end(); }

void ConcurrentCounts::end() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  room_.notify_all();
}

IntervalOutcome ConcurrentCounts::next() {
  std::unique_lock lock(mutex_);
  const auto index = handed_++;
  counted_.wait(lock, [&] { return finished_[index]; });
  auto outcome = std::exchange(outcomes_[index], std::nullopt);
  lock.unlock();
  room_.notify_all();
  return outcome;
}

std::optional<std::size_t> ConcurrentCounts::take() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return ended_ || taken_ == intervals_.size() || taken_ < handed_ + ahead_; });
  if (ended_ || taken_ == intervals_.size()) return std::nullopt;
  return taken_++;
}

bool ConcurrentCounts::abandoned() const { return ended_ || stop_(); }

void ConcurrentCounts::finish(std::size_t index, IntervalOutcome outcome) {
  {
    const std::lock_guard lock(mutex_);
    outcomes_[index] = std::move(outcome);
    finished_[index] = true;
  }
  counted_.notify_all();
}

}  // namespace qel_eventlog_server::tools::timeline
