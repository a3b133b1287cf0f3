// The structured event queries the Linux back ends understand: "*" or
// "*[System[<condition>]]", where a condition combines comparisons of Level,
// EventID and EventRecordID with numbers and Provider[@Name='…'] through
// "and", "or" and brackets. Beyond the Windows form, a provider name ending
// in '*' names every provider it begins (journal queries only: the Windows
// service would take the '*' as part of the name).
// That covers what the program asks; anything else is refused as the Windows
// service refuses a malformed query.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qel_platform::event_log {

struct EventFacts {
  std::uint64_t record_id = 0;
  std::int64_t level = 0;
  std::int64_t event_id = 0;
  std::string provider;
};

class EventQuery {
 public:
  struct Node;

  static std::expected<EventQuery, std::string> parse(std::string_view text);

  bool matches(const EventFacts& facts) const;
  // Records at or below this id can never match, so a source may skip them.
  std::uint64_t min_record_id() const { return min_record_id_; }

 private:
  std::shared_ptr<const Node> root_;  // null: every event
  std::uint64_t min_record_id_ = 0;
};

}  // namespace qel_platform::event_log
