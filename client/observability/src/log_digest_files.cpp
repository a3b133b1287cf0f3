// Listing and opening the log files of the last seven days.
#include "qel_observability/log_digest_files.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel_observability::log_digest {
namespace {

namespace fs = std::filesystem;
using qel_base::time::CivilDate;

constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD
constexpr std::int64_t kDaysBack = 6;    // seven calendar days, today included

// Takes ASCII digits alone, so a sign or a blank gives no number. Empty text gives 0 and overflow
// is not checked, which the callers' fixed pieces of two and four characters never run into.
std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The length is checked first, so the fixed positions read afterwards exist. The month is checked
// before it is used to ask for its number of days; 2023-02-29 is refused there.
std::optional<CivilDate> parse_date(std::string_view text) {
  if (text.size() != kDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text.substr(0, 4));
  const auto month = digits(text.substr(5, 2));
  const auto day = digits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > qel_base::time::days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return CivilDate{static_cast<std::int32_t>(*year), *month, *day};
}

// The match is exact and case matters; any other prefix means the file is not one of ours.
std::optional<LogSource> source_of_prefix(std::string_view prefix) {
  if (prefix == "client") return LogSource::Window;
  if (prefix == "collector") return LogSource::Collector;
  return std::nullopt;
}

// ‹prefix›.YYYY-MM-DD.log with a known prefix and a date in the window.
std::optional<LogSource> recent_log_source(std::string_view name, std::int64_t today) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  // The first dot ends the prefix. In "client.2024-05-17.log" it is at 6 and the suffix starts at
  // 17, which leaves 17 - 6 - 1 = 10 characters for the date.
  const std::size_t dot = name.find('.');
  const std::size_t suffix_at = name.size() - kSuffix.size();
  // In "client.log" both positions are 6. The first test refuses it before the unsigned
  // subtraction can wrap round.
  if (dot >= suffix_at || suffix_at - dot - 1 != kDateLength) return std::nullopt;
  const auto date = parse_date(name.substr(dot + 1, kDateLength));
  if (!date) return std::nullopt;
  const std::int64_t day = qel_base::time::days_from_civil(*date);
  // Both ends belong to the window: with today as day 100, days 94 to 100 pass. A date in the
  // future is refused.
  if (day < today - kDaysBack || day > today) return std::nullopt;
  return source_of_prefix(name.substr(0, dot));
}

// Symbolic links and folders are not log files, whatever their names.
bool is_plain_file(const fs::directory_entry& entry) {
  // The error is not read: a failed query gives a type other than regular, so the entry is
  // skipped.
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::regular;
}

struct Candidate {
  fs::path path;
  LogSource source;
};

// Lists the matching files sorted by path. A folder that does not exist is an empty list, since no
// log has been written there yet; any other failure is returned with the folder's path.
std::expected<std::vector<Candidate>, ReadError> list_recent(const fs::path& folder, std::int64_t today) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<Candidate>{};
  if (ec) return std::unexpected(ReadError{ReadErrorKind::ListFolder, ec, folder});
  std::vector<Candidate> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The name is checked before the file's type, so entries with other names cost no status
    // query.
    const auto source = recent_log_source(it->path().filename().native(), today);
    if (source && is_plain_file(*it)) found.push_back({it->path(), *source});
  }
  // A failed increment sets the iterator to the end and so leaves the loop like a finished
  // listing. Without this check a partial list would pass for a complete one.
  if (ec) return std::unexpected(ReadError{ReadErrorKind::ListFolder, ec, folder});
  // A directory is listed in no fixed order. Sorting by path puts the files of one prefix in date
  // order, as year, month and day have fixed widths.
  std::ranges::sort(found, [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return found;
}

}  // namespace

// Takes the size once, right after opening, and keeps it as the reading limit. What is appended to
// a live log later is not read, so the reading comes to an end.
std::expected<LogFileHandle, ReadError> LogFileHandle::open(const fs::path& path) {
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(ReadError{ReadErrorKind::Open, file.error(), path});
  const auto size = file->size();
  if (!size) return std::unexpected(ReadError{ReadErrorKind::Size, size.error(), path});
  return LogFileHandle(*std::move(file), *size);
}

// Reads on from the current position, never past the size at opening: with a limit of 100, a
// position of 96 and a buffer of 64, it asks for 4 bytes. A result of 0 comes at the limit and for
// an empty buffer too.
std::expected<std::size_t, std::error_code> LogFileHandle::read(std::span<char> buffer) {
  const std::uint64_t left = limit_ - position_;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
  if (wanted == 0) return 0;
  const auto n = file_.read_at(position_, buffer.first(wanted));
  // Moves on by what was really read, which may be less than asked for. After an error the
  // position stays where it was.
  if (n) position_ += *n;
  return n;
}

// Opens every recent file before returning, so all of them are held open together. Apart from a
// file that has vanished, one failure fails the whole call.
std::expected<std::vector<LogFile>, ReadError> read_recent_files(const fs::path& folder, CivilDate today) {
  auto candidates = list_recent(folder, qel_base::time::days_from_civil(today));
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<LogFile> files;
  for (const Candidate& candidate : *candidates) {
    auto handle = LogFileHandle::open(candidate.path);
    // A file may be deleted between the listing and the opening; it then counts as never listed. A
    // failure to get the size is not excused in this way.
    if (!handle && handle.error().kind == ReadErrorKind::Open &&
        handle.error().code == std::errc::no_such_file_or_directory) {
      continue;
    }
    // Returning drops `files`, which closes every file opened so far.
    if (!handle) return std::unexpected(handle.error());
    // Read before the handle is moved into the list on the next line.
    const std::uint64_t length = handle->size_at_open();
    files.push_back(LogFile{*std::move(handle), length, candidate.source});
  }
  return files;
}

}  // namespace qel_observability::log_digest
