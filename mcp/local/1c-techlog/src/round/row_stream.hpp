// Rows of one transaction as an Arrow stream that DuckDB reads with
// INSERT ... SELECT. Appended rows DuckDB compresses on the appending thread
// alone; a stream it splits into batches, which its parallel insert
// compresses on all of its threads and stores in stream order.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "format/file_key.hpp"
#include "round/rows.hpp"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE
// The Arrow C data interface, as its format fixes it.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
#endif

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE
struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};
#endif

namespace qel_techlog_server::round {

// Rows of one of DuckDB's row groups.
inline constexpr std::size_t row_group_rows = 122'880;
// Texts one array holds at most.
inline constexpr std::size_t array_text_bytes = 64 * 1024 * 1024;

// Rows of one file, copied out of a portion whose buffer is reused.
struct HeldRows {
  format::stream::FileKey key;
  std::string text;       // the rows' texts, from `base` of the portion's buffer on
  std::size_t base = 0;
  std::vector<EventRow> rows;

  std::string_view view(RowText part) const { return std::string_view(text).substr(part.begin - base, part.size); }
};

// One array as DuckDB takes it, with what its buffers point into.
struct StreamArray;

// Filled by the round's thread while DuckDB reads it on its own: the
// round parses on while the rows already given are inserted.
class RowStream {
 public:
  // Arrays of `array_rows` rows, DuckDB's row group: each then goes
  // compressed into the file on the thread that takes it, where smaller
  // ones are first copied together. Long records end an array at
  // `array_text_bytes`. At most one whole array waits: what is queued
  // when the transaction commits is inserted before the commit.
  explicit RowStream(std::size_t array_rows);
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;
  ~RowStream();

  // A new stream, to be read until `close`.
  ArrowArrayStream* open();
  // Waits while a whole array waits; false once the reader has stopped.
  // Arrays are built here, on the adding thread: DuckDB asks for each
  // under a lock of its own, which its other thread then waits on.
  bool add(const RowPortion& portion, std::span<const EventRow> rows);
  // No more rows: the reader gets what is left, then the end.
  void close();
  // The reader stopped, at the end or on a failure.
  void reader_done();

 private:
  // The array being built is whole: it joins the ready ones.
  void finish_array();
  static int get_schema(ArrowArrayStream* stream, ArrowSchema* out);
  static int get_next(ArrowArrayStream* stream, ArrowArray* out);
  static const char* get_last_error(ArrowArrayStream* stream);
  static void release(ArrowArrayStream* stream);

  std::size_t array_rows_;
  // Touched by the adding thread only.
  std::unique_ptr<StreamArray> building_;
  std::size_t building_rows_ = 0;
  std::size_t building_bytes_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<StreamArray>> ready_;
  bool closed_ = false;
  bool reader_done_ = false;
  std::vector<ArrowSchema> columns_;
  std::vector<ArrowSchema*> column_pointers_;
  ArrowArrayStream stream_{};
};

}  // namespace qel_techlog_server::round
