// Keeps the newest matching events of a search in bounded memory and counts
// all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "format/record.hpp"

namespace qel_eventlog_server::tools {

class NewestRecords {
 public:
  explicit NewestRecords(std::uint64_t limit) : limit_(limit) {}

  void offer(format::EventlogRecord record);
  // The visitor's answer to the loading: more records are wanted.
  bool wants_more() const { return total_ < limit_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t limit() const { return limit_; }
  // At most `limit` records, newest first; equal date-times keep their order
  // of arrival.
  std::vector<format::EventlogRecord> finish() &&;

 private:
  void keep_newest();

  std::vector<format::EventlogRecord> records_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
};

}  // namespace qel_eventlog_server::tools
