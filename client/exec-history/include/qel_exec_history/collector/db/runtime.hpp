// The single-threaded runtime that DBMS calls are driven on: the calling
// thread runs it until the socket is ready or the deadline passes.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace qel_exec_history::collector::db {

class DbRuntime {
 public:
  enum class Wait { Ready, Elapsed, Failed };
  enum class Direction { Read, Write };

  static std::expected<std::shared_ptr<DbRuntime>, std::string> create();

  DbRuntime(const DbRuntime&) = delete;
  DbRuntime& operator=(const DbRuntime&) = delete;
  ~DbRuntime();

  // A socket that is ready when the deadline passes still counts as ready.
  Wait wait(int fd, Direction direction, std::chrono::steady_clock::time_point deadline);

 private:
  struct Io;
  explicit DbRuntime(std::unique_ptr<Io> io);
  std::unique_ptr<Io> io_;
};

}  // namespace qel_exec_history::collector::db
