// One file's records as portions of rows. Read on a thread of its own, it
// keeps a few portions ahead of the writer, so parsing and building rows
// overlap DuckDB's appending. A round that paces its reads reads in place:
// the pace is kept on the round's clock, which belongs to the round's
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "format/record_stream.hpp"
#include "round/rows.hpp"

namespace qel_techlog_server::round {

struct ReadPortion {
  RowPortion rows;
  std::optional<format::stream::StreamError> failure;  // reading ended here
  bool last = false;                                    // nothing follows
};

class PortionReader {
 public:
  enum class Mode { ahead, in_place };

  struct Size {
    std::size_t rows = 1;
    std::size_t text_bytes = 1;  // a portion ends once its texts reach this
  };

  PortionReader(format::stream::RecordStream records, const format::stream::FileKey& key, Size size, Mode mode);
  PortionReader(const PortionReader&) = delete;
  PortionReader& operator=(const PortionReader&) = delete;

  // Valid until the next call. After a portion marked last, none follows.
  const ReadPortion& next();

 private:
  void fill(ReadPortion& portion);
  void read_ahead(const std::stop_token& stop);

  format::stream::RecordStream records_;
  Size size_;
  std::vector<ReadPortion> slots_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::size_t> filled_;
  std::deque<std::size_t> free_;
  std::optional<std::size_t> held_;
  std::jthread thread_;  // last: it stops and is joined before the stream and the slots go
};

}  // namespace qel_techlog_server::round
