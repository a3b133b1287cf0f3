/*
 * Lets a writer that commits often give way to others waiting for the same SQLite file, across
 * processes, through a marker file beside the store. A waiter's busy_handler has the intent thread
 * create the marker; the writer calls yield_after_commit, which looks for the marker, removes it
 * and pauses so that the waiter can take the lock. The look is normally done by one hand-off
 * thread per file, with which the writer exchanges counters in HandoffShared. register_store must
 * run before the first yield, and the FairnessState destructor undoes its registration.
 */
#include "qel_metrics_store/fairness.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"
#include "sql.hpp"

namespace qel_metrics_store::fairness {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::fairness";
constexpr auto kBusyWait = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kPause = std::chrono::milliseconds(5);
// Counted in handler calls: with a sleep of about 1 ms per call, the marker is announced again
// roughly every 25 ms, in case the writer has already consumed it.
constexpr int kAnnounceEvery = 25;

struct IntentRequest {
  std::vector<std::filesystem::path> paths;
  bool first_attempt = false;
};

// The process-wide registries of writer fairness: which metrics files this
// process has open, one hand-off per file, and the queue of the intent
// thread. They are process-wide by nature, since the waiter's busy handler
// has no context but the process.
struct Registry {
  std::mutex stores_mutex;
  std::map<std::filesystem::path, std::uint64_t> open_stores;

  // Where both are needed, this mutex is taken before a HandoffShared mutex. Taking them the other
  // way round could deadlock start_handoff against handoff_thread.
  std::mutex handoff_mutex;
  std::map<std::filesystem::path, std::shared_ptr<HandoffShared>> handoff_threads;

  std::mutex intent_mutex;
  std::condition_variable intent_ready;
  std::deque<IntentRequest> intent_queue;
  bool intent_started = false;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: detached threads use it until exit
  return *instance;
}

// SQLite calls the handler afresh for each try and the context holds only the clock, so the end of
// the current wait is kept per thread.
thread_local std::optional<std::chrono::steady_clock::time_point> busy_deadline;

void publish_marker(const IntentRequest& request) {
  for (const auto& path : request.paths) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) continue;
    const std::error_code failed = create_marker(path);
    // Later attempts of the same wait fail quietly; otherwise a folder without write access would
    // give a warning every few dozen milliseconds.
    if (failed && request.first_attempt) {
      log::warn(kTarget, "cannot publish metrics writer-waiting marker",
                {{"path", path.string()}, {"error", failed.message()}});
    }
  }
}

void intent_thread() {
  Registry& r = registry();
  for (;;) {
    std::unique_lock lock(r.intent_mutex);
    r.intent_ready.wait(lock, [&] { return !r.intent_queue.empty(); });
    IntentRequest request = std::move(r.intent_queue.front());
    r.intent_queue.pop_front();
    lock.unlock();
    publish_marker(request);
  }
}

// Asks for a marker beside each store open in this process, since the handler is not told which
// file is locked. Creating files is left to the intent thread, so the waiter goes straight back to
// polling. The paths are copied first, so the two mutexes are never held together.
void announce(bool first_call) {
  Registry& r = registry();
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(r.stores_mutex);
    for (const auto& [path, count] : r.open_stores) paths.push_back(path);
  }
  if (paths.empty()) return;
  std::unique_lock lock(r.intent_mutex);
  // A request the intent thread has not taken yet absorbs this one.
  if (!r.intent_queue.empty()) {
    IntentRequest& last = r.intent_queue.back();
    for (auto& path : paths) {
      if (std::ranges::find(last.paths, path) == last.paths.end()) last.paths.push_back(std::move(path));
    }
    last.first_attempt = last.first_attempt || first_call;
  } else {
    r.intent_queue.push_back(IntentRequest{std::move(paths), first_call});
  }
  r.intent_ready.notify_one();
  if (r.intent_started) return;
  // Set before the lock is released, so that two waiters cannot both start the thread.
  r.intent_started = true;
  lock.unlock();
  try {
    std::thread(intent_thread).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "cannot start metrics writer-intent thread, the waiter publishes the marker itself",
              {{"error", std::string(e.what())}});
    std::deque<IntentRequest> pending;
    {
      std::lock_guard again(r.intent_mutex);
      // Cleared so that a later announcement tries to start the thread again. The queue is emptied
      // under the same lock and published here, or its requests would wait for a thread that does
      // not exist.
      r.intent_started = false;
      pending.swap(r.intent_queue);
    }
    for (const auto& request : pending) publish_marker(request);
  }
}

int busy_handler(void* context, int call) {
  const auto& clock = *static_cast<const qel_platform::Clock*>(context);
  const auto now = clock.steady_now();
  // Call 0 begins a new wait. If it comes at time 0, the handler polls until 5 s, then returns 0,
  // and SQLite gives up with SQLITE_BUSY.
  if (call == 0 || !busy_deadline) busy_deadline = now + kBusyWait;
  if (now >= *busy_deadline) {
    busy_deadline.reset();
    return 0;
  }
  if (call % kAnnounceEvery == 0) announce(call == 0);
  // Sleeps no longer than the time that is left, so the last poll does not overshoot the deadline.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(*busy_deadline - now, kPoll));
  return 1;
}

void handoff_thread(std::filesystem::path marker, std::shared_ptr<HandoffShared> shared) {
  Registry& r = registry();
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->handled < shared->commits) {
      // The target is fixed before unlocking. If commits goes from 3 to 5 during the file check,
      // handled becomes 3 and the loop checks again for 5, so a commit is not marked handled by a
      // look that began before it.
      const std::uint64_t target = shared->commits;
      lock.unlock();
      const bool consumed = consume_marker(marker);
      lock.lock();
      shared->handled = target;
      // Only ever set here, never cleared: a marker found after the writer stopped waiting is kept
      // for its next yield.
      if (consumed) shared->seen = true;
      shared->changed.notify_all();
      continue;
    }
    if (shared->users == 0) {
      // The thread's own mutex is released and taken again to keep the lock order. In that gap
      // start_handoff may have added a user, hence the second check before the entry is removed.
      lock.unlock();
      std::lock_guard map_lock(r.handoff_mutex);
      lock.lock();
      if (shared->users == 0 && shared->handled >= shared->commits) {
        const auto it = r.handoff_threads.find(marker);
        if (it != r.handoff_threads.end() && it->second == shared) r.handoff_threads.erase(it);
        return;
      }
      continue;
    }
    // Needs no predicate: a spurious wake-up just goes round the loop, which tests both conditions
    // again.
    shared->changed.wait(lock);
  }
}

void start_handoff(FairnessState& state) {
  Registry& r = registry();
  // Held until the thread has started or failed, so no other store can join an entry that has no
  // thread behind it.
  std::lock_guard map_lock(r.handoff_mutex);
  if (const auto it = r.handoff_threads.find(state.marker_path); it != r.handoff_threads.end()) {
    std::lock_guard lock(it->second->mutex);
    ++it->second->users;
    state.handoff = it->second;
    return;
  }
  auto shared = std::make_shared<HandoffShared>();
  shared->users = 1;
  r.handoff_threads.emplace(state.marker_path, shared);
  try {
    std::thread(handoff_thread, state.marker_path, shared).detach();
    state.handoff = std::move(shared);
  } catch (const std::system_error& e) {
    log::warn(kTarget, "cannot start metrics writer-handoff thread, the writer checks the marker itself",
              {{"error", std::string(e.what())}});
    r.handoff_threads.erase(state.marker_path);
    // From now on this store checks the marker in its own thread and does not try to start a
    // hand-off again.
    state.handoff = Inline{};
  }
}

void threaded_yield(HandoffShared& shared, std::chrono::milliseconds wait) {
  std::unique_lock lock(shared.mutex);
  const std::uint64_t old = shared.commits;
  const std::uint64_t next = old + 1;
  shared.commits = next;
  shared.changed.notify_all();
  // Only a hand-off thread that keeps up is waited for.
  if (shared.handled >= old) shared.changed.wait_for(lock, wait, [&] { return shared.handled >= next; });
  const bool seen = std::exchange(shared.seen, false);
  const bool verdict = shared.handled >= next;
  lock.unlock();
  // Without an answer in time a waiter is assumed, so the writer pauses then too. Taking seen with
  // exchange makes one find cause one pause. The mutex is already released, so the hand-off thread
  // can go on meanwhile.
  if (seen || !verdict) std::this_thread::sleep_for(kPause);
}

}  // namespace

FairnessState::~FairnessState() {
  // An empty path means register_store never ran, so there is nothing to undo.
  if (marker_path.empty()) return;
  Registry& r = registry();
  {
    std::lock_guard lock(r.stores_mutex);
    const auto it = r.open_stores.find(marker_path);
    if (it != r.open_stores.end() && --it->second == 0) r.open_stores.erase(it);
  }
  if (auto* shared = std::get_if<std::shared_ptr<HandoffShared>>(&handoff)) {
    std::lock_guard lock((*shared)->mutex);
    if ((*shared)->users > 0) --(*shared)->users;
    // Wakes the hand-off thread so that it notices it has no users and ends; the destructor does
    // not wait for that.
    if ((*shared)->users == 0) (*shared)->changed.notify_all();
  }
}

// Resolves links and relative parts, so processes that open one file under different names agree
// on one marker. This needs the file to exist; otherwise the path is used as given.
std::filesystem::path marker_path_for(const std::filesystem::path& store_path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(store_path, ec);
  if (ec) canonical = store_path;
  canonical += ".writer-waiting";
  return canonical;
}

// Call once per state: a second call would raise the open count again, while the destructor lowers
// it once. SQLite keeps the clock's address, so the clock must outlive the connection's use. The
// connection has room for one busy handler, so setting a busy timeout later would replace this
// one.
StoreResult<void> register_store(sqlite3* connection, FairnessState& state, const std::filesystem::path& store_path,
                                 std::chrono::milliseconds handoff_wait, const qel_platform::Clock& clock) {
  state.marker_path = marker_path_for(store_path);
  state.handoff_wait = handoff_wait;
  state.clock = &clock;
  {
    Registry& r = registry();
    std::lock_guard lock(r.stores_mutex);
    ++r.open_stores[state.marker_path];
  }
  const int rc = sqlite3_busy_handler(connection, busy_handler, const_cast<qel_platform::Clock*>(&clock));
  // The count raised above needs no undoing here: marker_path is set, so the state's destructor
  // takes it back.
  if (rc != SQLITE_OK) return std::unexpected(sql::failure(connection, rc));
  return {};
}

// Call it after the commit, with the write lock released; a pause under the lock would only hold
// waiters up longer. The hand-off starts on the first yield, so a store that only reads gets no
// thread.
void yield_after_commit(FairnessState& state) {
  sched_yield();
  if (std::holds_alternative<Unset>(state.handoff)) start_handoff(state);
  if (auto* shared = std::get_if<std::shared_ptr<HandoffShared>>(&state.handoff)) {
    threaded_yield(**shared, state.handoff_wait);
    return;
  }
  if (consume_marker(state.marker_path)) std::this_thread::sleep_for(kPause);
}

bool consume_marker(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  // True only for the caller that really removed the file, so two writers that see the same marker
  // do not both take it. If it vanished in between, that is no error.
  if (std::filesystem::remove(path, ec)) return true;
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kTarget, "cannot consume metrics writer-waiting marker", {{"path", path.string()}, {"error", ec.message()}});
  }
  return false;
}

std::error_code create_marker(const std::filesystem::path& path) {
  // Without O_EXCL an existing marker counts as success, so waiters may race to create it. Only
  // its presence matters; nothing is written into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  ::close(fd);
  return {};
}

// Expects the marker path as marker_path_for returns it, not the store path; an unknown path gives
// 0.
std::uint64_t open_count(const std::filesystem::path& marker_path) {
  Registry& r = registry();
  std::lock_guard lock(r.stores_mutex);
  const auto it = r.open_stores.find(marker_path);
  return it == r.open_stores.end() ? 0 : it->second;
}

}  // namespace qel_metrics_store::fairness
