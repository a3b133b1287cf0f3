// What the fake service saw on each connection, shared between its thread
// and the test thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "qel_fakes/fake_assistant.hpp"

namespace qel_fakes {

struct ConnectionRecord {
  bool answered = false;  // the upgrade request was read and answered
  UpgradeRequest request;
  std::vector<ReceivedFrame> frames;
  bool ended = false;
};

class Journal {
 public:
  // Records a new connection and returns its number.
  std::size_t open();
  void answered(std::size_t connection, UpgradeRequest request);
  void add_frame(std::size_t connection, ReceivedFrame frame);
  void end(std::size_t connection);

  // Waits until the predicate holds over the records, or the bound passes.
  bool wait(const std::function<bool(const std::vector<ConnectionRecord>&)>& done);
  // A copy of one record (an empty one for an unknown number).
  ConnectionRecord record(std::size_t connection) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConnectionRecord> records_;
};

}  // namespace qel_fakes
