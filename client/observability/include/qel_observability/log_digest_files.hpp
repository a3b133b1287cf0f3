// The daily log files of the last seven days, opened for the digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "qel_base/time.hpp"
#include "qel_observability/log_digest.hpp"
#include "qel_platform/files.hpp"

namespace qel_observability::log_digest {

enum class ReadErrorKind { ListFolder, Open, Size };

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::ListFolder;
  std::error_code code;
  std::filesystem::path path;
};

// A log file open for reading that other processes may go on writing,
// reading and deleting. Reads stop at the size the file had when it was
// opened, so both passes of the digest see the same bytes.
class LogFileHandle {
 public:
  static std::expected<LogFileHandle, ReadError> open(const std::filesystem::path& path);

  std::uint64_t size_at_open() const { return limit_; }
  // Back to the start for the next pass.
  void rewind() { position_ = 0; }
  // Up to buffer.size() bytes from the current position; 0 at the size taken
  // at opening. Interrupted reads are repeated.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);

 private:
  LogFileHandle(qel_platform::files::ReadOnlyFile file, std::uint64_t limit) : file_(std::move(file)), limit_(limit) {}
  qel_platform::files::ReadOnlyFile file_;
  std::uint64_t limit_ = 0;
  std::uint64_t position_ = 0;
};

struct LogFile {
  LogFileHandle file;
  std::uint64_t length = 0;  // size at opening; nothing past it is read
  LogSource source = LogSource::Window;
};

// The "client" and "collector" files of `folder` dated from six days before
// `today` (UTC) to `today`, regular files only, in file-name order. A
// missing folder gives no files; a file gone before it could be opened is
// skipped; any other failure closes what was opened and is returned.
std::expected<std::vector<LogFile>, ReadError> read_recent_files(const std::filesystem::path& folder,
                                                                 qel_base::time::CivilDate today);

}  // namespace qel_observability::log_digest
