// Reader of one channel of the operating system's event log: each matching
// event's XML, its record number and, where its publisher can format it, its
// message. It interprets nothing else of the event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform::event_log {
class Api;
}

namespace qel_win_eventlog::windows {

struct RawEvent {
  std::string xml;
  std::optional<std::string> message;
  std::uint64_t record_id = 0;  // 0: unknown
  std::string bookmark;         // where a later read resumes after this event
};

// The events of a read and, when the read went through the whole result set,
// the back end's text for resuming after every event it went past, those
// the query left out among them (empty where the back end cannot tell).
struct EventsRead {
  // Implicit: a reader that gives its events alone cannot tell where it stopped.
  EventsRead(std::vector<RawEvent> read = {}, std::string reached = {}) : events(std::move(read)), position(std::move(reached)) {}
  std::vector<RawEvent> events;
  std::string position;
  // The read stopped at one of its limits: more events may follow its last.
  bool more = false;
};

// How much one read takes, and how far its position may reach.
struct ReadLimits {
  std::uint32_t max_events = 0;
  // The read stops once its events' texts hold this many bytes, the event
  // that passes them included: the page of a channel of long lines stays
  // small whatever its count of events.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // The position names no event with a higher record id (in the journal its
  // time): an entry stamped ahead of the clock is no place to resume after,
  // since entries written later may come before it.
  std::uint64_t position_up_to = std::numeric_limits<std::uint64_t>::max();
};

class EventLogError {
 public:
  enum class Kind { Unavailable, Api };

  static EventLogError unavailable() { return EventLogError(Kind::Unavailable, {}, {}); }
  static EventLogError api_failed(std::string api, std::string message) {
    return EventLogError(Kind::Api, std::move(api), std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& api() const { return api_; }
  const std::string& message() const { return message_; }
  std::string text() const;

 private:
  EventLogError(Kind kind, std::string api, std::string message)
      : kind_(kind), api_(std::move(api)), message_(std::move(message)) {}
  Kind kind_;
  std::string api_;
  std::string message_;
};

// Reads the events of `channel` matching the structured query within the
// limits, oldest first, from the machine's event log, after the event a
// bookmark names when one is given, and where the read stopped. Blocks
// until they are delivered.
std::expected<EventsRead, EventLogError> read_events_to_position(std::string_view channel, std::string_view query,
                                                                 const ReadLimits& limits,
                                                                 std::optional<std::string_view> after = std::nullopt);

// The same over a given event-log service.
std::expected<EventsRead, EventLogError> read_events_to_position(qel_platform::event_log::Api& api, std::string_view channel,
                                                                 std::string_view query, const ReadLimits& limits,
                                                                 std::optional<std::string_view> after = std::nullopt);
// Its events alone.
std::expected<std::vector<RawEvent>, EventLogError> read_events(qel_platform::event_log::Api& api,
                                                                std::string_view channel, std::string_view query,
                                                                std::uint32_t max_events,
                                                                std::optional<std::string_view> after = std::nullopt);

// Pieces of the reader that work on the XML text alone.
std::uint64_t record_id_of(std::string_view xml);
std::optional<std::string> publisher_of(std::string_view xml);

}  // namespace qel_win_eventlog::windows
