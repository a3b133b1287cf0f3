#include "qel_metrics_store/read_snapshot.hpp"

#include <sqlite3.h>

#include "qel_observability/log.hpp"
#include "sql.hpp"

namespace qel_metrics_store {

namespace {

constexpr std::string_view kSnapshotTarget = "qel_metrics_store::read_snapshot";
// The first read of a deferred transaction fixes its snapshot.
constexpr std::string_view kFirstRead = "SELECT count(*) FROM sqlite_schema";

// No busy wait on these: a held lock means going on without them.
StoreResult<Connection> open_unwaiting(const MetricsStore& store, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(store.path().c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return std::unexpected(sql::failure(raw, rc));
  return connection;
}

StoreResult<void> begin_reading(sqlite3* connection) {
  if (auto begun = sql::execute(connection, "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  if (auto read = sql::execute(connection, kFirstRead); !read) return std::unexpected(std::move(read.error()));
  return {};
}

// The readers opened and their schema read before the lock is taken, so
// that the lock is held only while the transactions begin.
StoreResult<std::vector<Connection>> open_readers(const MetricsStore& store, std::size_t count) {
  std::vector<Connection> readers;
  for (std::size_t i = 0; i < count; ++i) {
    auto reader = open_unwaiting(store, SQLITE_OPEN_READONLY);
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (auto read = sql::execute(reader->get(), kFirstRead); !read) return std::unexpected(std::move(read.error()));
    readers.push_back(std::move(*reader));
  }
  return readers;
}

}  // namespace

StoreResult<ReadSnapshot> ReadSnapshot::begin(MetricsStore& store) {
  if (auto begun = sql::execute(store.connection(), "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  ReadSnapshot snapshot(&store);
  if (auto read = sql::execute(store.connection(), kFirstRead); !read) return std::unexpected(std::move(read.error()));
  return snapshot;
}

StoreResult<ReadSnapshot> ReadSnapshot::begin(MetricsStore& store, std::size_t readers) {
  const auto alone = [&store](const MetricsStoreError& why) {
    qel_observability::debug(kSnapshotTarget, "snapshot read on one connection", {{"reason", to_string(why)}});
    return begin(store);
  };
  if (readers == 0) return begin(store);
  auto opened = open_readers(store, readers);
  if (!opened) return alone(opened.error());
  auto lock = open_unwaiting(store, SQLITE_OPEN_READWRITE);
  if (!lock) return alone(lock.error());
  // Held until every reader has begun: a writer's commit waits that long.
  if (auto locked = sql::execute(lock->get(), "BEGIN IMMEDIATE"); !locked) return alone(MetricsStoreError(std::move(locked.error())));
  auto snapshot = begin(store);
  if (!snapshot) return snapshot;
  for (auto& reader : *opened) {
    if (auto begun = begin_reading(reader.get()); !begun) {
      qel_observability::debug(kSnapshotTarget, "snapshot read on one connection", {{"reason", to_string(begun.error())}});
      return snapshot;
    }
  }
  sql::rollback_if_open(lock->get());
  snapshot->readers_ = std::move(*opened);
  return snapshot;
}

ReadSnapshot::ReadSnapshot(ReadSnapshot&& other) noexcept : store_(other.store_), readers_(std::move(other.readers_)) {
  other.store_ = nullptr;
}

ReadSnapshot::~ReadSnapshot() {
  // Closing a reader ends its transaction.
  readers_.clear();
  if (store_) sql::rollback_if_open(store_->connection());
}

}  // namespace qel_metrics_store
