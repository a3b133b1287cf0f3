// A scripted DBMS connection: each call takes the next answer queued for
// its operation, and the calls made are counted.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db::testing {

// Shared by the test and the fakes, so that queued answers and counters outlive a poller which the
// code under test drops, and carry over to the next connection.
struct Script {
  std::deque<DbResult<void>> connects;
  std::deque<DbResult<DbPollOutput>> polls;
  std::deque<DbResult<QueryStatsSnapshot>> query_snapshots;
  std::deque<DbResult<std::vector<QueryTextRow>>> texts;
  std::deque<DbResult<FileStatsSnapshot>> file_snapshots;
  std::vector<std::vector<std::string>> texts_asked;
  int connect_calls = 0;
  int poll_calls = 0;
  int query_snapshot_calls = 0;
  int file_snapshot_calls = 0;
  // Counts the FakePoller objects alive now, not those ever made; a value left above 0 means a
  // connection is still held.
  int open_connections = 0;
};

// An empty queue yields the fallback, so a test scripts only the answers it cares about. The fakes
// below pass a successful, empty result as that fallback.
template <class T>
T next(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}

class FakePoller final : public DbPoller {
 public:
  explicit FakePoller(std::shared_ptr<Script> script) : script_(std::move(script)) { ++script_->open_connections; }
  ~FakePoller() override { --script_->open_connections; }

  DbResult<DbPollOutput> poll_activity() override {
    ++script_->poll_calls;
    return next(script_->polls, DbResult<DbPollOutput>(DbPollOutput{}));
  }
  DbResult<QueryStatsSnapshot> snapshot_query_stats() override {
    ++script_->query_snapshot_calls;
    return next(script_->query_snapshots, DbResult<QueryStatsSnapshot>(QueryStatsSnapshot{}));
  }
  DbResult<std::vector<QueryTextRow>> read_query_texts(const std::vector<std::string>& hashes) override {
    // Records the hashes before answering, so a request whose scripted answer is a failure is
    // still visible to the test.
    script_->texts_asked.push_back(hashes);
    return next(script_->texts, DbResult<std::vector<QueryTextRow>>(std::vector<QueryTextRow>{}));
  }
  DbResult<FileStatsSnapshot> snapshot_file_stats() override {
    ++script_->file_snapshot_calls;
    return next(script_->file_snapshots, DbResult<FileStatsSnapshot>(FileStatsSnapshot{}));
  }

 private:
  std::shared_ptr<Script> script_;
};

class FakeConnector final : public DbConnector {
 public:
  explicit FakeConnector(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  DbResult<std::unique_ptr<DbPoller>> connect() override {
    ++script_->connect_calls;
    auto answer = next(script_->connects, DbResult<void>());
    // A scripted failure returns before a poller exists: connect_calls has grown, open_connections
    // has not.
    if (!answer) return std::unexpected(answer.error());
    // The new poller reads from the same script, so after a reconnect the queues go on where the
    // last connection stopped.
    return std::make_unique<FakePoller>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace qel_exec_history::collector::db::testing
