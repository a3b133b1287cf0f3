// The program-log digest: the warnings and errors of the last seven days,
// grouped so that repetitions of one problem make one entry.
//
// The caller reads the log files twice. The first pass (group_records) only
// chooses which groups to keep; the second (add_record) fills their
// statistics and counts the records of every other group, so memory stays
// bounded whatever the size of the log.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_observability::log_digest {

// UTC time with nanoseconds.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::size_t kGroupLimit = 200;
inline constexpr std::size_t kRecentRecordLimit = 20;
// Joins a message and the error text it carried.
inline constexpr std::string_view kCauseSeparator = "; Причина: ";

enum class LogLevel : std::uint8_t { Warn, Error };
enum class LogSource : std::uint8_t { Window, Collector };

// "WARN" / "ERROR", in the JSON form and in the support text alike.
std::string_view level_word(LogLevel level);
// "window" / "collector".
std::string_view source_name(LogSource source);

// One warning or error read from a log line. Texts arrive masked, without
// control characters and cut to length by the caller.
struct LogRecord {
  Timestamp timestamp{};
  LogLevel level = LogLevel::Warn;
  LogSource source = LogSource::Window;
  std::string target;   // at most 256 characters
  std::string message;  // at most 4096 characters
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// What makes two records the same problem; compared member by member,
// texts in byte order.
struct GroupKey {
  LogSource source = LogSource::Window;
  LogLevel level = LogLevel::Warn;
  std::string target;
  std::string message;  // normalised
  friend auto operator<=>(const GroupKey&, const GroupKey&) = default;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// First pass: the latest time seen for each kept key, at most kGroupLimit.
using RecentGroups = std::map<GroupKey, Timestamp>;

struct GroupStats {
  LogSource source = LogSource::Window;  // of the group's first record
  LogLevel level = LogLevel::Warn;       // of the group's first record
  std::string target;                    // of the group's first record
  std::string message;                   // display_message of the first record's message
  std::uint64_t count = 0;               // saturating
  Timestamp first_at{};
  Timestamp last_at{};
  std::vector<LogRecord> recent_records;  // at most kRecentRecordLimit, ascending by time
  friend bool operator==(const GroupStats&, const GroupStats&) = default;
};

// Second pass: an entry for every chosen key, empty until its first record.
struct DigestBuilder {
  std::map<GroupKey, std::optional<GroupStats>> groups;
  std::uint64_t omitted = 0;  // records of unchosen groups; saturating
};

struct LogDigest {
  std::vector<GroupStats> groups;  // newest last_at first
  std::uint64_t omitted_records = 0;
  std::string support_text;  // at most kSupportTextLimit bytes
};

GroupKey group_key(const LogRecord& record);

// First pass. Keeps, approximately, the kGroupLimit groups whose latest
// record is the most recent; a key pushed out may come back later.
void group_records(RecentGroups& recent, const LogRecord& record);

// The chosen keys with empty entries; the first pass's times are dropped.
DigestBuilder collect_recent(RecentGroups recent);

// Second pass; records must arrive in the same order as in the first.
void add_record(DigestBuilder& builder, LogRecord record);

}  // namespace qel_observability::log_digest
