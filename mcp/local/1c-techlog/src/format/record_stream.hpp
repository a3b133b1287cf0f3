// Reading the records of one log file from a byte offset in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/io_error.hpp"
#include "format/parser.hpp"
#include "format/timestamp.hpp"

namespace qel_techlog_server::format::stream {

struct StreamError {
  enum class Kind { Io, InvalidFilename, InvalidRecord, Tokenizer, InvalidTimestamp };
  Kind kind = Kind::Io;
  std::filesystem::path path;      // Io
  std::string file_name;           // InvalidFilename
  std::uint64_t offset = 0;        // InvalidRecord, Tokenizer, InvalidTimestamp
  std::string message;             // the parser's message or the error text
  IoError io;                      // Io

  static StreamError invalid_filename(std::string name, const timestamp::TimestampError& error);
  // A parser failure in a text whose first byte is at `base` in the file.
  static StreamError from_record(const parser::RecordError& error, std::uint64_t base);

  std::string to_string() const;
};

struct StreamLimits {
  std::size_t chunk_size = 4 * 1024 * 1024;   // one refill
  std::size_t piece_size = 1024 * 1024;       // one read
  std::size_t max_pending = 64 * 1024 * 1024; // longest record waited for
};

// Told the byte count of every read that brought bytes.
using ReadObserver = std::function<void(std::size_t)>;

struct StreamRecord {
  parser::TechlogRecord record;
  std::uint64_t next_offset = 0;  // the file offset after the record
};

class RecordStream {
 public:
  // At offset zero a UTF-8 byte-order mark is skipped. `closed`: the file is
  // finished, so a last record without a line feed is whole.
  static std::expected<RecordStream, IoError> open(const std::filesystem::path& path, std::uint64_t start_offset,
                                                   timestamp::LocalDateTime hour, bool closed, ReadObserver observer,
                                                   StreamLimits limits = {});

  // The next complete record, null when the file holds no more, or the
  // failure that ends the reading of this file. The record is the stream's
  // own, reused by the next call.
  std::expected<const StreamRecord*, StreamError> next_record();

  // Trades the record last given for `slot`, whose storage the next record
  // then reuses: a caller that keeps records copies none.
  void swap_record(StreamRecord& slot) { std::swap(current_, slot); }

  // The offset of the next unread byte.
  std::uint64_t offset() const { return file_offset_ + consumed_; }

 private:
  RecordStream(std::filesystem::path path, std::unique_ptr<std::filebuf> file, std::uint64_t offset,
               timestamp::LocalDateTime hour, bool closed, ReadObserver observer, StreamLimits limits);

  std::expected<void, StreamError> refill();
  std::expected<std::size_t, std::error_code> read_piece(char* into, std::size_t size);
  StreamError too_long(std::size_t position) const;

  std::filesystem::path path_;
  std::unique_ptr<std::filebuf> file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;  // bytes of the buffer that hold file data
  std::size_t consumed_ = 0;
  std::uint64_t file_offset_ = 0;
  bool end_reached_ = false;
  timestamp::LocalDateTime hour_;
  bool closed_ = false;
  ReadObserver observer_;
  StreamLimits limits_;
  StreamRecord current_;
};

}  // namespace qel_techlog_server::format::stream
