// Listing of the log files under the technological-log directory: one
// process directory per 1C server process, `*.log` files inside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "format/io_error.hpp"

namespace qel_techlog_server::format::stream {

struct ScanIssue {
  std::filesystem::path path;  // the directory whose listing failed
  std::string message;
};

struct TechlogScan {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;  // never empty, ascending path order
  std::vector<ScanIssue> issues;
  std::uint64_t process_dirs = 0;
};

struct ScanError {
  enum class Kind { NotFound, NotADirectory, NoLogFiles, Io };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;
  IoError io;  // for Io only

  std::string to_string() const;
};

std::expected<TechlogScan, ScanError> scan_techlog_dir(const std::filesystem::path& dir);

}  // namespace qel_techlog_server::format::stream
