/*
 * Defines the SQLite aggregate that folds one interval's rows into counters, a number of distinct
 * live sessions and a list of followed rows, and the reader that turns its result back into a
 * struct. The event codes are merged once into a sorted table, which stays constant while rows are
 * added; what changes lives in an accumulator held by each group. SQLite calls the step for each
 * row and then the final step, which packs the accumulator into a blob of 64-bit words. The
 * packing and the reader share one layout, so a change to either must be made in both.
 */
#include "tools/timeline_lgd_fold.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <sqlite3.h>

#include "format/lgd_statement.hpp"

namespace qel_eventlog_server::tools::timeline {

namespace {

// The aggregate's arguments, in order.
enum Argument : int { Date, RowId, Severity, TransactionStatus, AppCode, EventCode, Session, ConnectId, kArguments };

constexpr std::int64_t kErrorSeverity = 3;
constexpr std::int64_t kWarningSeverity = 2;
constexpr std::int64_t kRolledBack = 2;
// One past the last counter index, so it cannot be mistaken for a real counter.
constexpr std::size_t kNoCounter = kFoldCounters;

// The blob: the counters, the sessions, the odd mark, the number of
// followed rows, then the rows.
constexpr std::size_t kHeaderWords = kFoldCounters + 3;

// The counter and the followed mark are independent: a code may have either or both, and a row is
// then counted and also kept.
struct EventKind {
  std::uint64_t code = 0;
  std::size_t counter = kNoCounter;
  bool followed = false;
};

// The distinct live sessions of one interval, at most kMaxSessionsPerBucket
// of them: open addressing with the call's seeded hash, so that a log
// cannot be written to make the probes long.
class SessionSet {
 public:
  explicit SessionSet(const JobKeyHash& hash) : hash_(hash), slots_(kFirstSlots, kEmpty) {}

  void insert(std::uint64_t session) {
    // Sessions beyond the cap are dropped, so a size equal to the cap means "at least that many".
    if (size_ >= kMaxSessionsPerBucket) return;
    auto& slot = slot_of(session);
    if (slot != kEmpty) return;
    slot = session;
    // The table doubles once more than half of it is used: with 64 slots the 33rd session gives 66
    // > 64 and grows it to 128. The free slots are what ends the probe loop for a session not yet
    // stored. Growing replaces the vector, so `slot` must not be used after it.
    if (++size_ * 2 > slots_.size()) grow();
  }

  std::uint64_t size() const { return size_; }

 private:
  // Sessions are read from signed codes, so none is the largest value.
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::size_t kFirstSlots = 64;

  std::uint64_t& slot_of(std::uint64_t session) {
    // Works as a modulo only because the slot count is a power of two: 64 slots give the mask 63,
    // and a probe past slot 63 wraps to 0.
    const auto mask = slots_.size() - 1;
    auto at = hash_({session, 0}) & mask;
    while (slots_[at] != kEmpty && slots_[at] != session) at = (at + 1) & mask;
    return slots_[at];
  }

  void grow() {
    auto old = std::exchange(slots_, std::vector<std::uint64_t>(slots_.size() * 2, kEmpty));
    for (const auto session : old) {
      // The wider mask changes where a session belongs, so each is probed for again; stored
      // sessions are distinct, so each lands on an empty slot.
      if (session != kEmpty) slot_of(session) = session;
    }
  }

  JobKeyHash hash_;
  std::vector<std::uint64_t> slots_;  // a power of two of them
  std::uint64_t size_ = 0;
};

struct Accumulator {
  explicit Accumulator(const JobKeyHash& hash) : sessions(hash) {}

  IntervalCounts counts;
  SessionSet sessions;
};

class Fold {
 public:
  explicit Fold(FoldCodes codes) : background_(std::move(codes.background)), hash_(codes.hash) {
    // The binary search made for each row needs this order.
    std::ranges::sort(background_);
    const std::pair<const std::vector<std::uint64_t>*, Counter> counted[] = {
        {&codes.session_starts, Counter::SessionStarts}, {&codes.session_finishes, Counter::SessionFinishes},
        {&codes.jobs_started, Counter::JobsStarted},     {&codes.jobs_finished, Counter::JobsFinished},
        {&codes.jobs_failed, Counter::JobsFailed},       {&codes.jobs_canceled, Counter::JobsCanceled},
        {&codes.rollbacks, Counter::TransactionRollbacks}};
    for (const auto& [list, counter] : counted) {
      // A code has room for one counter, so if two lists name it the later list wins.
      for (const auto code : *list) kind_of(code).counter = static_cast<std::size_t>(counter);
    }
    for (const auto code : codes.followed) kind_of(code).followed = true;
  }

  const JobKeyHash& hash() const { return hash_; }

  void add(Accumulator& into, sqlite3_value** args) const {
    auto& counts = into.counts;
    std::int64_t values[kArguments] = {};
    // One unreadable row marks the whole interval odd and the rest are skipped. The counters are
    // then partial, and the caller must check the mark before using them.
    if (counts.odd || !read(args, values)) {
      counts.odd = true;
      return;
    }
    auto& counters = counts.counters;
    counters[index(Counter::Events)] += 1;
    counters[index(Counter::Errors)] += values[Severity] == kErrorSeverity ? 1 : 0;
    counters[index(Counter::Warnings)] += values[Severity] == kWarningSeverity ? 1 : 0;
    counters[index(Counter::EventsInRolledBackTransactions)] += values[TransactionStatus] == kRolledBack ? 1 : 0;
    // An application code missing from the background list counts as live, so one the dictionary
    // has no name for does too.
    const bool live = !std::ranges::binary_search(background_, code_of(values[AppCode]));
    if (live) into.sessions.insert(code_of(values[Session]));
    const auto* kind = find(code_of(values[EventCode]));
    if (kind == nullptr) return;
    const bool sessions_only = kind->counter == index(Counter::SessionStarts) ||
                               kind->counter == index(Counter::SessionFinishes);
    // Session starts and finishes count for live applications only, while job events and rollbacks
    // count for background ones as well.
    if (kind->counter != kNoCounter && (live || !sessions_only)) counters[kind->counter] += 1;
    if (kind->followed) {
      // The interval walk reads these values by position: date and rowID to sort the rows, then
      // the four codes.
      counts.followed.push_back(
          {values[Date], values[RowId], values[AppCode], values[EventCode], values[Session], values[ConnectId]});
    }
  }

 private:
  static constexpr std::size_t index(Counter counter) { return static_cast<std::size_t>(counter); }

  // The date must be an integer, the codes integers or NULL (read as 0),
  // as the record walk reads them; rowID is the table's own key.
  static bool read(sqlite3_value** args, std::int64_t (&values)[kArguments]) {
    for (int i = 0; i < kArguments; ++i) {
      const int type = sqlite3_value_type(args[i]);
      if (type == SQLITE_INTEGER) {
        values[i] = sqlite3_value_int64(args[i]);
      } else if (i != RowId && (type != SQLITE_NULL || i == Date)) {
        return false;
      }
    }
    return true;
  }

  // Inserts at the sorted position, which keeps `find` a binary search. The reference holds only
  // until the next insertion.
  EventKind& kind_of(std::uint64_t code) {
    const auto at = std::ranges::lower_bound(events_, code, {}, &EventKind::code);
    if (at != events_.end() && at->code == code) return *at;
    return *events_.insert(at, EventKind{code});
  }

  const EventKind* find(std::uint64_t code) const {
    const auto at = std::ranges::lower_bound(events_, code, {}, &EventKind::code);
    return at != events_.end() && at->code == code ? &*at : nullptr;
  }

  std::vector<std::uint64_t> background_;
  std::vector<EventKind> events_;  // by code
  JobKeyHash hash_;
};

// SQLite gives each group a zeroed slot and calls the final step for every
// slot it gave, also when a statement is reset or interrupted in a group.
Accumulator** slot_of(sqlite3_context* context, int bytes) {
  // The slot holds a pointer because SQLite releases the slot's memory without running C++
  // destructors.
  return static_cast<Accumulator**>(sqlite3_aggregate_context(context, bytes));
}

void step_rows(sqlite3_context* context, int, sqlite3_value** args) {
  auto** slot = slot_of(context, sizeof(Accumulator*));
  if (slot == nullptr) return sqlite3_result_error_nomem(context);
  const auto& fold = *static_cast<const Fold*>(sqlite3_user_data(context));
  // No exception may cross SQLite's C frames.
  try {
    if (*slot == nullptr) *slot = new Accumulator(fold.hash());
    fold.add(**slot, args);
  } catch (const std::bad_alloc&) {
    // The accumulator stays in its slot, and the final step frees it.
    sqlite3_result_error_nomem(context);
  }
}

std::vector<std::int64_t> blob_words(const IntervalCounts& counts, std::uint64_t sessions) {
  // Each followed row adds six words after the header, so two rows add twelve.
  std::vector<std::int64_t> words(kHeaderWords + counts.followed.size() * std::tuple_size_v<FollowedRow>);
  std::ranges::copy(counts.counters, words.begin());
  words[kFoldCounters] = static_cast<std::int64_t>(sessions);
  words[kFoldCounters + 1] = counts.odd ? 1 : 0;
  words[kFoldCounters + 2] = static_cast<std::int64_t>(counts.followed.size());
  auto out = words.begin() + kHeaderWords;
  for (const auto& row : counts.followed) out = std::ranges::copy(row, out).out;
  return words;
}

void finish_group(sqlite3_context* context) {
  // Asking for zero bytes allocates nothing: the result is null when no row reached the step.
  auto** slot = slot_of(context, 0);
  // Takes ownership before packing, so the accumulator is freed even if building the blob throws.
  const std::unique_ptr<Accumulator> group(slot != nullptr ? *slot : nullptr);
  if (slot != nullptr) *slot = nullptr;
  try {
    // An interval without rows still yields a well-formed blob, with every word zero.
    const auto words = group ? blob_words(group->counts, group->sessions.size()) : blob_words({}, 0);
    // SQLite must copy the bytes, as `words` is gone when this block ends.
    sqlite3_result_blob64(context, words.data(), words.size() * sizeof(std::int64_t), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

void destroy_fold(void* fold) { delete static_cast<Fold*>(fold); }

}  // namespace

// Must run before a query naming the function is prepared on the same connection, since preparing
// resolves the name.
std::expected<void, format::lgd::LgdError> define_interval_counts(sqlite3* db, FoldCodes codes) {
  // SQLite owns the fold from here and destroys it with the connection, or
  // at once when the definition fails.
  const int rc = sqlite3_create_function_v2(db, kIntervalCountsFunction, kArguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            new Fold(std::move(codes)), nullptr, step_rows, finish_group, destroy_fold);
  if (rc != SQLITE_OK) return std::unexpected(format::lgd::query_error(sqlite3_errmsg(db)));
  return {};
}

std::optional<IntervalCounts> read_interval_counts(std::span<const std::byte> blob) {
  constexpr std::size_t kWord = sizeof(std::int64_t);
  constexpr std::size_t kRowWords = std::tuple_size_v<FollowedRow>;
  if (blob.size() % kWord != 0 || blob.size() / kWord < kHeaderWords) return std::nullopt;
  std::vector<std::int64_t> words(blob.size() / kWord);
  // Copied rather than cast, because the blob's bytes need not be aligned for 64-bit integers.
  std::memcpy(words.data(), blob.data(), blob.size());
  const auto rows = static_cast<std::uint64_t>(words[kFoldCounters + 2]);
  // The stated row count must match the blob's length before it sizes anything: twelve words after
  // the header require exactly 2. A negative count becomes a huge unsigned one and is refused
  // here.
  if ((words.size() - kHeaderWords) % kRowWords != 0 || rows != (words.size() - kHeaderWords) / kRowWords) {
    return std::nullopt;
  }
  IntervalCounts counts;
  std::ranges::transform(words.begin(), words.begin() + kFoldCounters, counts.counters.begin(),
                         [](std::int64_t word) { return static_cast<std::uint64_t>(word); });
  counts.sessions = static_cast<std::uint64_t>(words[kFoldCounters]);
  counts.odd = words[kFoldCounters + 1] != 0;
  counts.followed.resize(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(kHeaderWords + row * kRowWords), kRowWords,
                counts.followed[row].begin());
  }
  return counts;
}

}  // namespace qel_eventlog_server::tools::timeline
