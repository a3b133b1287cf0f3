#include "format/record_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qel_techlog_server::format::stream {

namespace fs = std::filesystem;

namespace {

constexpr char kBom[] = {'\xEF', '\xBB', '\xBF'};

std::error_code last_error(int fallback) {
  return std::error_code(errno != 0 ? errno : fallback, std::generic_category());
}

// Reads until `size` bytes came, the file gave none, or a read failed. The
// stream library retries interrupted reads; a broken pipe is the end of data.
std::expected<std::size_t, std::error_code> read_full(std::filebuf& file, char* into, std::size_t size) {
  try {
    std::size_t got = 0;
    while (got < size) {
      const auto n = file.sgetn(into + got, static_cast<std::streamsize>(size - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  } catch (const std::ios_base::failure& failure) {
    if (failure.code() == std::errc::broken_pipe) return 0;
    return std::unexpected(failure.code());
  }
}

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

}  // namespace

StreamError StreamError::invalid_filename(std::string name, const timestamp::TimestampError& error) {
  StreamError out;
  out.kind = Kind::InvalidFilename;
  out.file_name = std::move(name);
  out.message = error.to_string();
  return out;
}

StreamError StreamError::from_record(const parser::RecordError& error, std::uint64_t base) {
  StreamError out;
  switch (error.kind) {
    case parser::RecordError::Kind::Timestamp:
      out.kind = Kind::InvalidTimestamp;
      out.message = timestamp::TimestampError{timestamp::TimestampError::Kind::BadTimestamp, error.message}.to_string();
      break;
    case parser::RecordError::Kind::Record:
      out.kind = Kind::InvalidRecord;
      out.message = error.message;
      break;
    case parser::RecordError::Kind::Tokenizer:
      out.kind = Kind::Tokenizer;
      out.message = error.message;
      break;
  }
  out.offset = base + error.position;
  return out;
}

std::string StreamError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("io error reading {}: {}", path.string(), io.text);
    case Kind::InvalidFilename:
      return fmt::format("invalid filename {}: {}", file_name, message);
    case Kind::InvalidRecord:
      return fmt::format("invalid record at offset {}: {}", offset, message);
    case Kind::Tokenizer:
      return fmt::format("tokenizer failure at offset {}: {}", offset, message);
    case Kind::InvalidTimestamp:
      return fmt::format("invalid timestamp at offset {}: {}", offset, message);
  }
  return message;
}

RecordStream::RecordStream(fs::path path, std::unique_ptr<std::filebuf> file, std::uint64_t offset,
                           timestamp::LocalDateTime hour, bool closed, ReadObserver observer, StreamLimits limits)
    : path_(std::move(path)),
      file_(std::move(file)),
      file_offset_(offset),
      hour_(hour),
      closed_(closed),
      observer_(std::move(observer)),
      limits_(limits) {}

std::expected<RecordStream, IoError> RecordStream::open(const fs::path& path, std::uint64_t start_offset,
                                                        timestamp::LocalDateTime hour, bool closed,
                                                        ReadObserver observer, StreamLimits limits) {
  auto file = std::make_unique<std::filebuf>();
  // Unbuffered: the stream's own buffer is the only one.
  file->pubsetbuf(nullptr, 0);
  errno = 0;
  if (file->open(path, std::ios::in | std::ios::binary) == nullptr) return std::unexpected(IoError::from(last_error(ENOENT)));
  if (start_offset == 0) {
    char head[3];
    auto got = read_full(*file, head, sizeof head);
    if (!got) return std::unexpected(IoError::from(got.error()));
    if (*got == sizeof head && std::memcmp(head, kBom, sizeof head) == 0) start_offset = sizeof head;
  }
  errno = 0;
  const auto at = file->pubseekoff(static_cast<std::streamoff>(start_offset), std::ios::beg, std::ios::in);
  if (at == std::streampos(std::streamoff(-1))) return std::unexpected(IoError::from(last_error(EINVAL)));
  return RecordStream(path, std::move(file), start_offset, hour, closed, std::move(observer), limits);
}

std::expected<std::size_t, std::error_code> RecordStream::read_piece(char* into, std::size_t size) {
  auto got = read_full(*file_, into, size);
  if (got && *got > 0 && observer_) observer_(*got);
  return got;
}

std::expected<void, StreamError> RecordStream::refill() {
  // Compact instead of growing: the buffer holds only what is not taken yet.
  // Its storage only ever grows, and is never cleared: only bytes read from
  // the file are looked at, so a short file touches little of it.
  const std::size_t kept = filled_ - consumed_;
  const std::size_t wanted = kept + limits_.chunk_size;
  if (capacity_ < wanted) {
    // Doubled, so that the few bytes of a record cut by the refill do not
    // ask for new storage at every refill.
    const std::size_t capacity = std::max(wanted, 2 * capacity_);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (kept > 0) std::memcpy(grown.get(), buffer_.get() + consumed_, kept);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  } else if (kept > 0) {
    std::memmove(buffer_.get(), buffer_.get() + consumed_, kept);
  }
  file_offset_ += consumed_;
  consumed_ = 0;
  filled_ = kept;

  std::size_t filled = 0;
  while (filled < limits_.chunk_size) {
    const std::size_t want = std::min(limits_.piece_size, limits_.chunk_size - filled);
    auto got = read_piece(buffer_.get() + kept + filled, want);
    if (!got) {
      filled_ = kept + filled;
      StreamError error;
      error.kind = StreamError::Kind::Io;
      error.path = path_;
      error.io = IoError::from(got.error());
      return std::unexpected(std::move(error));
    }
    filled += *got;
    if (*got < want) break;
  }
  filled_ = kept + filled;
  if (filled < limits_.chunk_size) end_reached_ = true;
  return {};
}

StreamError RecordStream::too_long(std::size_t position) const {
  StreamError error;
  error.kind = StreamError::Kind::InvalidRecord;
  error.offset = file_offset_ + position;
  error.message = fmt::format("запись длиннее {} байт в {}", limits_.max_pending, path_.string());
  return error;
}

std::expected<const StreamRecord*, StreamError> RecordStream::next_record() {
  while (true) {
    std::size_t position = consumed_;
    while (position < filled_ && is_line_break(buffer_[position])) ++position;
    // Blank lines are taken at once, so that they never pile up in the buffer.
    consumed_ = position;
    if (position == filled_) {
      if (end_reached_) return nullptr;
      if (auto refilled = refill(); !refilled) return std::unexpected(std::move(refilled.error()));
      continue;
    }

    const std::string_view text(buffer_.get(), filled_);
    const std::size_t remaining = filled_ - position;
    auto parsed = parser::parse_record_into(text, position, hour_, current_.record);
    if (parsed) {
      const std::size_t consumed = current_.record.consumed;
      if (consumed < remaining || (end_reached_ && closed_)) {
        consumed_ = position + consumed + (consumed < remaining ? 1 : 0);
        current_.next_offset = offset();
        return &current_;
      }
      if (remaining > limits_.max_pending) return std::unexpected(too_long(position));
      // The record may be cut short by the refill, or still being written.
      if (end_reached_) return nullptr;
    } else {
      // A header cut before its last delimiter is not judged on a line end:
      // the whole file might still hold that delimiter further on.
      const bool whole_line = parsed.error().kind != parser::RecordError::Kind::Tokenizer &&
                              !parsed.error().text_ran_out &&
                              std::memchr(text.data() + position, '\n', remaining) != nullptr;
      const bool stands = whole_line || (end_reached_ && closed_) || (!end_reached_ && remaining > limits_.max_pending);
      if (stands) return std::unexpected(StreamError::from_record(parsed.error(), file_offset_));
      if (end_reached_) return nullptr;
    }
    if (auto refilled = refill(); !refilled) return std::unexpected(std::move(refilled.error()));
  }
}

}  // namespace qel_techlog_server::format::stream
