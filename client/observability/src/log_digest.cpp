// The two passes of the digest: choosing the groups, then filling them.
#include "qel_observability/log_digest.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qel_observability/log_digest_messages.hpp"

namespace qel_observability::log_digest {
namespace {

// Stays at the largest value once it is reached, where a plain increment would wrap round to 0.
void saturating_increment(std::uint64_t& count) {
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

}  // namespace

std::string_view level_word(LogLevel level) { return level == LogLevel::Warn ? "WARN" : "ERROR"; }

std::string_view source_name(LogSource source) { return source == LogSource::Window ? "window" : "collector"; }

// Builds the key that makes two records one group: source, level, target and normalized message,
// with the time left out. The message is cut at the first cause separator and each side is
// normalized by itself, so the separator gets into the key unchanged. With two separators, "A",
// "B" and "C" between them, the sides are "A" and all the rest, the second separator included.
GroupKey group_key(const LogRecord& record) {
  const std::string_view message = record.message;
  const std::size_t cause = message.find(kCauseSeparator);
  std::string key_message;
  if (cause == std::string_view::npos) {
    key_message = normalize_message(message);
  } else {
    key_message = normalize_message(message.substr(0, cause));
    key_message += kCauseSeparator;
    key_message += normalize_message(message.substr(cause + kCauseSeparator.size()));
  }
  return GroupKey{record.source, record.level, record.target, std::move(key_message)};
}

// First pass: keeps the latest time of at most `kGroupLimit` groups, so memory stays bounded
// however many different messages there are. With a limit of two and A at 5, B at 3 held, a C at 4
// replaces B, while a C at 2 is dropped. The limit must be at least 1, since a full map is taken
// to have a first entry.
void group_records(RecentGroups& recent, const LogRecord& record) {
  GroupKey key = group_key(record);
  const Timestamp at = record.timestamp;
  if (const auto found = recent.find(key); found != recent.end()) {
    // Records may come out of time order, so an older one must not pull the group's time back.
    found->second = std::max(found->second, at);
    return;
  }
  if (recent.size() < kGroupLimit) {
    recent.emplace(std::move(key), at);
    return;
  }
  // The weakest entry: the earliest time, the smallest key among equal
  // times (the map is in key order, so the first of them).
  auto weakest = recent.begin();
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (it->second < weakest->second) weakest = it;
  }
  // Among equal times the larger key wins, the counterpart of choosing the smallest as the
  // weakest. The groups that remain thus do not depend on the order in which records are read.
  if (at > weakest->second || (at == weakest->second && key > weakest->first)) {
    recent.erase(weakest);
    recent.emplace(std::move(key), at);
  }
}

// Turns the chosen keys into empty groups and drops their times. An empty optional means a group
// that was chosen but has had no record yet. The source is walked in key order, so the end is the
// fitting hint for each insertion.
DigestBuilder collect_recent(RecentGroups recent) {
  DigestBuilder builder;
  for (auto& entry : recent) builder.groups.emplace_hint(builder.groups.end(), entry.first, std::nullopt);
  return builder;
}

// Second pass: fills the groups chosen by the first and never adds one. It finds them through the
// same `group_key`, so both passes must see the same text for a record to land in its group.
void add_record(DigestBuilder& builder, LogRecord record) {
  const auto found = builder.groups.find(group_key(record));
  if (found == builder.groups.end()) {
    // Counts records left out, not groups: three records of one unchosen group add 3.
    saturating_increment(builder.omitted);
    return;
  }
  std::optional<GroupStats>& group = found->second;
  const Timestamp at = record.timestamp;
  if (!group) {
    // The shown message is that of the first record read, which need not be the earliest. The
    // fields are copied before the record itself is moved into the list below.
    group = GroupStats{.source = record.source,
                       .level = record.level,
                       .target = record.target,
                       .message = display_message(record.message),
                       .count = 1,
                       .first_at = at,
                       .last_at = at,
                       .recent_records = {}};
    group->recent_records.push_back(std::move(record));
    return;
  }
  saturating_increment(group->count);
  group->first_at = std::min(group->first_at, at);
  group->last_at = std::max(group->last_at, at);
  // The list is kept sorted, so inserting after every record of the same
  // time equals appending and sorting stably.
  auto& records = group->recent_records;
  // Finds the first record later than the new one. With times 1, 3, 5 kept, a new 3 goes between
  // the old 3 and 5.
  const auto place = std::upper_bound(records.begin(), records.end(), at,
                                      [](Timestamp t, const LogRecord& r) { return t < r.timestamp; });
  records.insert(place, std::move(record));
  // Drops the earliest record once the list is over its limit. A record older than all those kept
  // in a full list is inserted in front and dropped here at once, yet it still counts in the
  // totals above.
  if (records.size() > kRecentRecordLimit) records.erase(records.begin());
}

}  // namespace qel_observability::log_digest
