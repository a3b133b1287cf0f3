/*
 * Copies rows out of portions into Arrow arrays on the adding thread and hands them to DuckDB
 * through the callbacks of an Arrow stream. A stream begins with open; add then gathers parts
 * until an array is full, finish_array lays out its columns and queues it, and get_next waits for
 * a queued array and gives it away. close marks the end for the reader, and reader_done tells the
 * adding thread to stop. The queue and the two end flags are shared under one mutex, while the
 * array being built belongs to the adding thread alone. Each array owns the memory its buffers
 * point into until DuckDB releases it.
 */
#include "round/row_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qel_techlog_server::round {
namespace {

// The columns of techlog_events in table order, with their Arrow formats:
// microsecond timestamps without a zone, unsigned 64-bit integers, and
// texts as string views, which point into the copies of the portions
// instead of being copied once more into buffers of their own.
constexpr std::size_t row_stream_columns = 10;
// All columns but the first two, datetime and duration_us, so text column t is table column t + 2.
constexpr std::size_t row_stream_texts = 8;
constexpr std::array<const char*, row_stream_columns> row_stream_names{
    "datetime", "duration_us", "event_name", "level", "process_dir", "log_file", "props", "positional_tokens",
    "session_id", "connect_id"};
constexpr std::array<const char*, row_stream_columns> row_stream_formats{"tsu:", "L",  "vu", "vu", "vu",
                                                                         "vu",   "vu", "vu", "vu", "vu"};
constexpr std::int64_t row_stream_nullable = 2;  // ARROW_FLAG_NULLABLE

// The schema belongs to the stream; DuckDB's copies release nothing.
void release_schema(ArrowSchema* schema) { schema->release = nullptr; }
// Frees nothing: a column's memory belongs to the StreamArray, which goes when the root array is
// released.
void release_array_child(ArrowArray* array) { array->release = nullptr; }

// A string view: the length, then up to 12 bytes inline, or a prefix, the
// variadic buffer's number and the offset in it.
using View = std::array<char, 16>;

// A 5-byte text takes bytes 0 to 3 for the length and 4 to 8 for itself. A 20-byte text takes 4 to
// 7 for its prefix, 8 to 11 for the buffer number and 12 to 15 for the offset. Length and offset
// are signed 32-bit, so one buffer must stay below 2 GiB.
View text_view(std::string_view value, std::int32_t buffer, const char* base) {
  View view{};
  const auto length = static_cast<std::int32_t>(value.size());
  std::memcpy(view.data(), &length, sizeof length);
  if (value.size() <= 12) {
    std::memcpy(view.data() + 4, value.data(), value.size());
    return view;
  }
  std::memcpy(view.data() + 4, value.data(), 4);
  const auto offset = static_cast<std::int32_t>(value.data() - base);
  std::memcpy(view.data() + 8, &buffer, sizeof buffer);
  std::memcpy(view.data() + 12, &offset, sizeof offset);
  return view;
}

using Value = std::optional<std::string_view>;
using ValueOf = std::function<Value(const HeldRows&, const EventRow&)>;
using BufferOf = std::function<std::string_view(const HeldRows&)>;

// One text column over the parts: the views, the validity when a value
// is missing, and as variadic buffers the texts the views point into.
struct TextColumn {
  std::vector<View> views;
  std::vector<std::uint8_t> validity;
  std::int64_t nulls = 0;
  std::vector<std::int64_t> buffer_sizes;
  std::vector<const void*> buffers;

  void fill(const std::deque<HeldRows>& parts, std::size_t count, const BufferOf& buffer_of, const ValueOf& value) {
    // Sized up front and zeroed, so a row skipped as missing keeps an empty view.
    views.resize(count);
    // Places for the validity and the views, which Arrow expects first; their addresses are filled
    // in after the loop.
    buffers = {nullptr, nullptr};
    std::size_t i = 0;
    for (const auto& part : parts) {
      const auto base = buffer_of(part);
      // The number views use counts the text buffers alone, from 0, without the two places before
      // them: the first part is buffer 0 though it stands third in the list.
      const auto buffer = static_cast<std::int32_t>(buffer_sizes.size());
      buffer_sizes.push_back(static_cast<std::int64_t>(base.size()));
      buffers.push_back(base.data());
      for (const auto& row : part.rows) {
        const auto text = value(part, row);
        const auto at = i++;
        if (!text) {
          // The mask is made at the first missing value, with all rows set as valid, so a column
          // without one needs no mask.
          if (validity.empty()) validity.assign((count + 7) / 8, 0xFF);
          // A cleared bit means missing, lowest bit first: row 10 clears bit 2 of byte 1.
          validity[at / 8] = static_cast<std::uint8_t>(validity[at / 8] & ~(1U << (at % 8)));
          ++nulls;
          continue;
        }
        views[at] = text_view(*text, buffer, base.data());
      }
    }
    buffers[0] = validity.empty() ? nullptr : validity.data();
    buffers[1] = views.data();
    // The string view format wants the sizes of the text buffers as the last buffer. Two parts
    // thus give five buffers: validity, views, two texts, sizes. The address is taken only now, as
    // the vector grew in the loop.
    buffers.push_back(buffer_sizes.data());
  }
};

}  // namespace

// What one array owns: its parts, what points into them, and the array
// DuckDB is given.
struct StreamArray {
  std::deque<HeldRows> parts;
  std::vector<std::int64_t> datetimes;
  std::vector<std::uint64_t> durations;
  std::array<TextColumn, row_stream_texts> texts;
  std::array<std::array<const void*, 2>, 2> fixed_buffers{};
  std::array<ArrowArray, row_stream_columns> children{};
  std::array<ArrowArray*, row_stream_columns> child_pointers{};
  std::array<const void*, 1> buffers{};
  ArrowArray root{};
};

namespace {

// DuckDB passes its own copy of the root, not the one inside the StreamArray, so the copy can
// still be marked as released after the delete.
void release_array(ArrowArray* array) {
  delete static_cast<StreamArray*>(array->private_data);
  array->release = nullptr;
}

ValueOf text_of(RowText EventRow::*column) {
  return [column](const HeldRows& part, const EventRow& row) -> Value { return part.view(row.*column); };
}

ValueOf optional_of(std::optional<RowText> EventRow::*column) {
  return [column](const HeldRows& part, const EventRow& row) -> Value {
    const auto& value = row.*column;
    return value ? Value(part.view(*value)) : std::nullopt;
  };
}

// Needs the array at its final address, since children and buffers point into it; later only the
// unique_ptr to it moves. The count must equal the rows of all parts together.
void fill_array(StreamArray& array, std::size_t count) {
  auto* data = &array;
  const auto& parts = data->parts;
  data->datetimes.reserve(count);
  data->durations.reserve(count);
  for (const auto& part : data->parts) {
    for (const auto& row : part.rows) {
      data->datetimes.push_back(row.datetime.micros);
      data->durations.push_back(row.duration_us);
    }
  }
  const BufferOf text = [](const HeldRows& part) { return std::string_view(part.text); };
  const BufferOf process_dir = [](const HeldRows& part) { return std::string_view(part.key.process_dir); };
  const BufferOf log_file = [](const HeldRows& part) { return std::string_view(part.key.log_file); };
  auto& texts = data->texts;
  texts[0].fill(parts, count, text, text_of(&EventRow::event_name));
  texts[1].fill(parts, count, text, text_of(&EventRow::level));
  // The whole value is its own buffer, so a long one is stored once per part and each row's view
  // has offset 0.
  texts[2].fill(parts, count, process_dir, [&](const HeldRows& part, const EventRow&) -> Value { return process_dir(part); });
  texts[3].fill(parts, count, log_file, [&](const HeldRows& part, const EventRow&) -> Value { return log_file(part); });
  texts[4].fill(parts, count, text, text_of(&EventRow::props));
  texts[5].fill(parts, count, text, text_of(&EventRow::positional_tokens));
  texts[6].fill(parts, count, text, optional_of(&EventRow::session_id));
  texts[7].fill(parts, count, text, optional_of(&EventRow::connect_id));

  // The views hold all that is needed from the rows now, so their memory is freed before the array
  // waits in the queue. The parts' texts and keys must stay, as long views point into them.
  for (auto& part : data->parts) std::vector<EventRow>().swap(part.rows);
  data->fixed_buffers[0] = {nullptr, data->datetimes.data()};
  data->fixed_buffers[1] = {nullptr, data->durations.data()};
  for (std::size_t c = 0; c < row_stream_columns; ++c) {
    auto& child = data->children[c];
    child.length = static_cast<std::int64_t>(count);
    child.release = release_array_child;
    // The first two columns have a null validity buffer, which means no value is missing, and then
    // the values themselves.
    if (c < 2) {
      child.n_buffers = 2;
      child.buffers = data->fixed_buffers[c].data();
    } else {
      auto& column = texts[c - 2];
      child.null_count = column.nulls;
      child.n_buffers = static_cast<std::int64_t>(column.buffers.size());
      child.buffers = column.buffers.data();
    }
    data->child_pointers[c] = &child;
  }
}

}  // namespace

// At least one row per array: with 0, add would take no rows and get no further. The column
// vectors get their full size here, so the pointers into them stay valid.
RowStream::RowStream(std::size_t array_rows)
    : array_rows_(std::max<std::size_t>(array_rows, 1)),
      columns_(row_stream_columns), column_pointers_(row_stream_columns) {
  for (std::size_t c = 0; c < row_stream_columns; ++c) {
    columns_[c] = ArrowSchema{.format = row_stream_formats[c], .name = row_stream_names[c], .metadata = nullptr,
                              .flags = c >= row_stream_columns - 2 ? row_stream_nullable : 0, .n_children = 0,
                              .children = nullptr, .dictionary = nullptr, .release = release_schema,
                              .private_data = nullptr};
    column_pointers_[c] = &columns_[c];
  }
}

// Defined here, where StreamArray is complete, as the unique_ptrs must be able to delete it.
RowStream::~RowStream() = default;

bool RowStream::add(const RowPortion& portion, std::span<const EventRow> rows) {
  {
    std::unique_lock lock(mutex_);
    // Checked once per call, before any copying. The lock is then dropped, so DuckDB can fetch
    // arrays while rows are copied.
    changed_.wait(lock, [&] { return reader_done_ || ready_.empty(); });
    if (reader_done_) {
      // Nobody will read the half-built array, so its memory goes at once.
      building_.reset();
      return false;
    }
  }
  std::size_t from = 0;
  while (from < rows.size()) {
    if (!building_) {
      building_ = std::make_unique<StreamArray>();
      building_rows_ = 0;
      building_bytes_ = 0;
    }
    // With arrays of 122,880 rows and 120,000 already held, a portion of 10,000 gives 2,880 to
    // this array and the other 7,120 to the next.
    const auto taken = std::min(rows.size() - from, array_rows_ - building_rows_);
    const auto part_rows = rows.subspan(from, taken);
    auto& part = building_->parts.emplace_back();
    part.key = portion.key;
    // The copy begins at the first row's event name, so no text of these rows may lie before it.
    // With a base of 5000, a text at 5100 in the portion is found at 100 in the copy.
    part.base = part_rows.front().event_name.begin;
    part.text.assign(portion.text, part.base, RowPortion::text_bytes(part_rows));
    part.rows.assign(part_rows.begin(), part_rows.end());
    building_rows_ += taken;
    building_bytes_ += part.text.size();
    from += taken;
    // Bytes are checked after the part is in, so an array can pass the text limit by up to one
    // part.
    if (building_rows_ >= array_rows_ || building_bytes_ >= array_text_bytes) finish_array();
  }
  return true;
}

void RowStream::finish_array() {
  // Leaves no array in building, so the next add starts a fresh one. When there was none, as when
  // close follows a full array, nothing is queued.
  auto array = std::exchange(building_, nullptr);
  if (!array) return;
  auto* raw = array.get();
  // The costly layout runs before the lock is taken, so the reader is not held up by it.
  fill_array(*raw, building_rows_);
  // The root is a struct of the columns; its one buffer is the validity, null as no row is missing
  // as a whole. private_data leads release_array back to the owner.
  raw->root = ArrowArray{.length = static_cast<std::int64_t>(building_rows_), .null_count = 0, .offset = 0,
                         .n_buffers = 1, .n_children = static_cast<std::int64_t>(row_stream_columns),
                         .buffers = raw->buffers.data(), .children = raw->child_pointers.data(), .dictionary = nullptr,
                         .release = release_array, .private_data = raw};
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(array));
  changed_.notify_all();
}

void RowStream::close() {
  // Comes before the lock, since finish_array takes the same mutex, and before the flag, or the
  // reader could see a closed, empty queue and miss the last rows.
  finish_array();
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void RowStream::reader_done() {
  std::lock_guard lock(mutex_);
  reader_done_ = true;
  // Arrays not yet fetched are freed here; the wake-up lets a waiting add return false.
  ready_.clear();
  changed_.notify_all();
}

// The result points to a member and carries this object's address, so the RowStream must outlive
// the reading. Whatever an earlier stream left, half-built or queued, is dropped first, and both
// end flags are cleared.
ArrowArrayStream* RowStream::open() {
  building_.reset();
  std::lock_guard lock(mutex_);
  ready_.clear();
  closed_ = false;
  reader_done_ = false;
  stream_ = ArrowArrayStream{.get_schema = get_schema, .get_next = get_next, .get_last_error = get_last_error,
                             .release = release, .private_data = this};
  return &stream_;
}

int RowStream::get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto& self = *static_cast<RowStream*>(stream->private_data);
  // Releasing a column clears its callback, and Arrow takes a null callback as already released.
  // Setting it again lets the same columns be given out another time.
  for (auto& column : self.columns_) column.release = release_schema;
  *out = ArrowSchema{.format = "+s", .name = "", .metadata = nullptr, .flags = 0,
                     .n_children = static_cast<std::int64_t>(row_stream_columns),
                     .children = self.column_pointers_.data(), .dictionary = nullptr, .release = release_schema,
                     .private_data = nullptr};
  return 0;
}

// The arrays are whole when they are queued: DuckDB asks under a lock of
// its own, so only the handing over is done here.
int RowStream::get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto& self = *static_cast<RowStream*>(stream->private_data);
  *out = ArrowArray{};
  std::unique_lock lock(self.mutex_);
  // Sleeps until there is an array or the end. The queue is checked before the end is reported, so
  // arrays queued before close are still delivered.
  self.changed_.wait(lock, [&] { return self.closed_ || !self.ready_.empty(); });
  if (self.ready_.empty()) return 0;  // a released array ends the stream
  auto array = std::move(self.ready_.front());
  self.ready_.pop_front();
  // Wakes an add that waits for the queue to empty.
  self.changed_.notify_all();
  *out = array->root;
  // From here DuckDB's copy of the root owns the array, and release_array deletes it; keeping the
  // unique_ptr would free it twice.
  array.release();
  return 0;
}

const char* RowStream::get_last_error(ArrowArrayStream*) { return "out of memory for the rows of a transaction"; }

// The stream stays with its owner; DuckDB releases only its copy.
void RowStream::release(ArrowArrayStream* stream) { stream->release = nullptr; }

}  // namespace qel_techlog_server::round
