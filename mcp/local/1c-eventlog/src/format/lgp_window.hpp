// The read window of the event-file readers: a buffer of bytes taken from the
// file at a known offset, never held twice when it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qel_platform/files.hpp"

namespace qel_eventlog_server::format::lgp {

// Small enough that a window and the records found in it stay in the core's
// own cache while the readers go over them again (the text check, the
// handing over); a longer record grows the window.
inline constexpr std::size_t kInitialWindow = std::size_t{256} << 10;
inline constexpr std::size_t kMaxWindow = std::size_t{256} << 20;

// An I/O failure, "lgp parse failed at pos InvalidFormat(n)" or the record-size text.
struct LgpError {
  std::string text;
};

LgpError record_too_large();
LgpError parse_failed(std::string_view debug_text);

// An event file opened for reading while the 1C server appends to it.
class EventFile {
 public:
  static std::expected<EventFile, LgpError> open(const std::string& path);

  std::expected<std::uint64_t, LgpError> size() const;
  // Fills `into` from `offset` as far as the file goes; the bytes read.
  std::expected<std::size_t, LgpError> read_at(std::uint64_t offset, char* into, std::size_t size) const;

 private:
  EventFile(qel_platform::files::ReadOnlyFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  qel_platform::files::ReadOnlyFile file_;
  std::string path_;
};

// Bytes of the window; a new size releases the old bytes before taking the
// new ones, so that a growing window never costs old and new at once.
class WindowBuffer {
 public:
  explicit WindowBuffer(std::size_t size) : data_(new char[size]), size_(size) {}

  void resize(std::size_t size) {
    if (size == size_) return;
    data_.reset();
    data_.reset(new char[size]);
    size_ = size;
  }

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

}  // namespace qel_eventlog_server::format::lgp
