/*
 * Collects the log files of a directory two levels deep: each directory directly under the given
 * one is listed, and the regular files there with a matching extension are gathered. Every listing
 * is first turned into entries that carry either a type or an error, so the scanning code never
 * queries the file system per entry itself. Errors below the root do not stop the scan; they pile
 * up as issues in the same result that receives the files. They decide the outcome only when no
 * file was found at all.
 */
#include "format/scan.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qel_techlog_server::format::stream {

namespace fs = std::filesystem;

namespace {

enum class EntryType { Directory, File, Other };

struct Entry {
  fs::path path;
  EntryType type = EntryType::Other;
  std::error_code error;  // set for an entry that could not be read
};

// A link counts as its target; a dangling one is nothing at all.
Entry classify_link(const fs::path& path) {
  std::error_code ec;
  const auto target = fs::status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {path, EntryType::Other, {}};
    // Other failures, such as a link loop or a denied target, stay errors and end up among the
    // scan's issues.
    return {path, EntryType::Other, ec};
  }
  if (fs::is_directory(target)) return {path, EntryType::Directory, {}};
  if (fs::is_regular_file(target)) return {path, EntryType::File, {}};
  return {path, EntryType::Other, {}};
}

Entry classify(const fs::directory_entry& entry) {
  std::error_code ec;
  // Does not follow links, so a link is seen as such and goes to `classify_link`.
  const auto own = entry.symlink_status(ec);
  if (ec) return {entry.path(), EntryType::Other, ec};
  if (fs::is_symlink(own)) return classify_link(entry.path());
  if (fs::is_directory(own)) return {entry.path(), EntryType::Directory, {}};
  // Pipes, sockets and devices are no log files: reading them could block.
  if (fs::is_regular_file(own)) return {entry.path(), EntryType::File, {}};
  return {entry.path(), EntryType::Other, {}};
}

// The whole listing, read and closed before any entry is looked at, so that
// at most one listing is open at a time. A failure while reading ends it.
std::expected<std::vector<Entry>, std::error_code> list(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(classify(*it));
    if (ec) break;
  }
  // A failed increment makes the iterator equal to the end, which leaves the loop with `ec` still
  // set; the entries read before it are kept.
  if (ec) entries.push_back({dir, EntryType::Other, ec});
  return entries;
}

bool has_log_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".log", has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Setting bit 0x20 folds ASCII case: 'L' (0x4C) becomes 'l' (0x6C). So "a.LOG" matches, while
  // "a.log.1" has the extension "1" and does not.
  return ext.size() == 3 && (ext[0] | 0x20) == 'l' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'g';
}

// Goes no deeper: directories found here are passed over without an issue.
void scan_process_dir(const fs::path& dir, TechlogScan& scan) {
  auto entries = list(dir);
  if (!entries) {
    scan.issues.push_back({dir, entries.error().message()});
    return;
  }
  for (auto& entry : *entries) {
    if (entry.error) {
      scan.issues.push_back({dir, entry.error.message()});
    } else if (entry.type == EntryType::File && has_log_extension(entry.path)) {
      scan.files.push_back(std::move(entry.path));
    }
  }
}

}  // namespace

std::string ScanError::to_string() const {
  switch (kind) {
    case Kind::NotFound:
      return "techlog directory not found: " + path.string();
    case Kind::NotADirectory:
      return "techlog path is not a directory: " + path.string();
    case Kind::NoLogFiles:
      return "techlog directory contains no `.log` files in process subdirs: " + path.string();
    case Kind::Io:
      return fmt::format("io error reading techlog directory {}: {}", path.string(), io.text);
  }
  return path.string();
}

std::expected<TechlogScan, ScanError> scan_techlog_dir(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (ec || !fs::exists(status)) return std::unexpected(ScanError{ScanError::Kind::NotFound, dir, {}});
  if (!fs::is_directory(status)) return std::unexpected(ScanError{ScanError::Kind::NotADirectory, dir, {}});

  auto entries = list(dir);
  if (!entries) return std::unexpected(ScanError{ScanError::Kind::Io, dir, IoError::from(entries.error())});

  TechlogScan scan{dir, {}, {}, 0};
  // Files lying directly in the root are ignored.
  for (const auto& entry : *entries) {
    if (entry.error) {
      scan.issues.push_back({dir, entry.error.message()});
    } else if (entry.type == EntryType::Directory) {
      // Counted before the listing, so an empty or unreadable directory counts too.
      ++scan.process_dirs;
      scan_process_dir(entry.path, scan);
    }
  }

  if (scan.files.empty()) {
    if (!scan.issues.empty()) {
      const auto& first = scan.issues.front();
      // An issue keeps only its text, so the code is a generic one.
      const IoError io{std::make_error_code(std::errc::io_error), first.message};
      return std::unexpected(ScanError{ScanError::Kind::Io, first.path, io});
    }
    return std::unexpected(ScanError{ScanError::Kind::NoLogFiles, dir, {}});
  }
  // Directory iteration has no specified order; sorting whole paths makes the result repeatable
  // and keeps each directory's files together.
  std::sort(scan.files.begin(), scan.files.end());
  return scan;
}

}  // namespace qel_techlog_server::format::stream
