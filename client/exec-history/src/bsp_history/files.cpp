/*
 * Finds export files in a folder by the shape of their names and takes each file's time from the
 * name, not from the file system. A fitting name is a 19-character UTC stamp, a hyphen, a serial
 * of digits and the suffix; other entries are passed over. The list comes back in byte order of
 * the names, which is also time order because the stamp has a fixed width and leads with the year.
 */
#include "qel_exec_history/bsp_history/files.hpp"

#include <algorithm>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"

namespace qel_exec_history::bsp_history::files {

namespace {

constexpr std::size_t kStampLength = 19;
// 19 for the stamp, 1 for the hyphen, at least 1 digit of serial and 4 for the suffix.
constexpr std::size_t kShortest = 25;
constexpr std::string_view kSuffix = ".xml";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Has no overflow check: the fields passed in are at most four digits long.
std::optional<unsigned> number(std::string_view s) {
  unsigned out = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return out;
}

// "%Y-%m-%d %H-%M-%S" as UTC.
std::optional<std::int64_t> parse_stamp(std::string_view s) {
  // Indexes without a length check, so the caller must pass exactly kStampLength characters.
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != '-' || s[16] != '-') return std::nullopt;
  const auto year = number(s.substr(0, 4));
  const auto month = number(s.substr(5, 2));
  const auto day = number(s.substr(8, 2));
  const auto hour = number(s.substr(11, 2));
  const auto minute = number(s.substr(14, 2));
  const auto second = number(s.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > qel_base::time::days_in_month(*year, *month)) return std::nullopt;
  // Second 60 is let through for leap seconds and gives the same time as second 0 of the next
  // minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto days = qel_base::time::days_from_civil({static_cast<std::int32_t>(*year), *month, *day});
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

std::optional<std::int64_t> parse_export_name(std::string_view name) {
  if (name.size() < kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  if (name.size() < kShortest || name[kStampLength] != '-') return std::nullopt;
  // For "2024-03-05 10-00-00-17.xml" the size is 26, and 26 - 19 - 1 - 4 leaves the 2 characters
  // "17".
  const std::string_view serial = name.substr(kStampLength + 1, name.size() - kStampLength - 1 - kSuffix.size());
  if (!std::ranges::all_of(serial, is_digit)) return std::nullopt;
  return parse_stamp(name.substr(0, kStampLength));
}

std::expected<std::vector<ExportFile>, std::error_code> list_export_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<ExportFile> out;
  for (; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    std::string name = it->path().filename().string();
    if (!qel_base::unicode::is_valid_utf8(name)) continue;
    const auto time = parse_export_name(name);
    if (!time) continue;
    // Judged from the entry itself: links and junctions are never followed.
    std::error_code type_error;
    const auto status = it->symlink_status(type_error);
    if (type_error || !std::filesystem::is_regular_file(status)) continue;
    out.push_back({it->path(), std::move(name), *time});
  }
  // A failed increment can leave the iterator at its end, which stops the loop before the check
  // inside it. Without this second look a partial listing would pass for a full one.
  if (ec) return std::unexpected(ec);
  sort_by_name(out);
  return out;
}

bool text_before(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    // Where char is signed, bytes from 0x80 up would otherwise sort before ASCII.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void sort_by_name(std::vector<ExportFile>& files) {
  std::ranges::stable_sort(files, [](const ExportFile& a, const ExportFile& b) { return text_before(a.name, b.name); });
}

}  // namespace qel_exec_history::bsp_history::files
