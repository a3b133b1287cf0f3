/*
 * Reads a channel's events in batches through the event-log service and turns each into a
 * RawEvent. A read makes the query, seeks past the bookmark if there is one, then asks for batches
 * until one is empty or a limit is reached. The empty batch leads to a position, the limit to the
 * more flag. Handles owns the result set and the publishers, while event handles are closed in the
 * loop.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_platform/event_log.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace qel_win_eventlog::windows {

namespace event_log = qel_platform::event_log;

namespace {

constexpr std::uint32_t kBatch = 64;

// The system's text for a failed call, then its code: "text (0x8007000D)",
// or the code alone when the system has no text.
std::string api_message(const event_log::ApiError& error) {
  std::string code = fmt::format("0x{:08X}", error.hresult);
  std::string text = error.system_text;
  // Trailing blanks and line breaks would part the text from its code. A text made of nothing else
  // ends up empty and leaves the code alone.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text.empty() ? code : text + " (" + code + ")";
}

// UTF-16 up to the first NUL, with unpaired surrogates as U+FFFD.
std::string text_of(std::u16string_view units) {
  std::size_t nul = units.find(u'\0');
  if (nul != std::u16string_view::npos) units = units.substr(0, nul);
  return qel_base::unicode::utf16_to_utf8(units);
}

// Every handle of one call, closed on every path.
class Handles {
 public:
  explicit Handles(event_log::Api& api) : api_(api) {}
  ~Handles() {
    // A publisher that could not be opened is kept as an empty optional and has nothing to close.
    // In the same way results_ stays 0 until the query has succeeded.
    for (auto& [name, handle] : publishers_) {
      if (handle) api_.close(*handle);
    }
    if (results_) api_.close(results_);
  }
  // A copy would close the same handles a second time.
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  event_log::Handle results_ = 0;

  std::optional<event_log::Handle> publisher(const std::string& name) {
    auto it = publishers_.find(name);
    if (it == publishers_.end()) {
      // A failed open is stored as well, so each publisher is tried once per read and not again
      // for every event it wrote.
      it = publishers_.emplace(name, api_.open_publisher(qel_base::unicode::utf8_to_utf16(name))).first;
    }
    return it->second;
  }

 private:
  event_log::Api& api_;
  std::map<std::string, std::optional<event_log::Handle>> publishers_;
};

std::expected<RawEvent, EventLogError> raw_event(event_log::Api& api, Handles& handles, event_log::Handle event) {
  auto xml = api.render_xml(event);
  if (!xml) return std::unexpected(EventLogError::api_failed("EvtRender", api_message(xml.error())));
  RawEvent raw;
  raw.xml = text_of(*xml);
  raw.record_id = record_id_of(raw.xml);
  auto bookmark = api.render_bookmark(event);
  if (!bookmark) return std::unexpected(EventLogError::api_failed("EvtRender", api_message(bookmark.error())));
  raw.bookmark = text_of(*bookmark);
  // The message is optional: without a publisher name, an opened publisher or a formatted text the
  // event is still returned. A failure to render the XML or the bookmark, in contrast, fails the
  // whole read.
  if (auto name = publisher_of(raw.xml)) {
    if (auto publisher = handles.publisher(*name)) {
      if (auto message = api.format_message(*publisher, event); message && !message->empty()) {
        raw.message = text_of(*message);
      }
    }
  }
  return raw;
}

}  // namespace

std::string EventLogError::text() const {
  if (kind_ == Kind::Unavailable) return "windows event log is unavailable on this platform";
  return "windows event log api: " + api_ + " failed: " + message_;
}

std::expected<EventsRead, EventLogError> read_events_to_position(event_log::Api& api, std::string_view channel,
                                                                 std::string_view query, const ReadLimits& limits,
                                                                 std::optional<std::string_view> after) {
  Handles handles(api);
  auto results = api.query(qel_base::unicode::utf8_to_utf16(channel), qel_base::unicode::utf8_to_utf16(query));
  if (!results) return std::unexpected(EventLogError::api_failed("EvtQuery", api_message(results.error())));
  // Stored before the seek, so that the result set is closed on every return below.
  handles.results_ = *results;
  if (after) {
    if (auto sought = api.seek_after(handles.results_, qel_base::unicode::utf8_to_utf16(*after)); !sought) {
      return std::unexpected(EventLogError::api_failed("EvtSeek", api_message(sought.error())));
    }
  }

  std::vector<RawEvent> events;
  std::size_t bytes = 0;
  while (events.size() < limits.max_events && bytes < limits.max_bytes) {
    // With max_events at 100 and full batches, the first call asks for 64 events and the second
    // for 36. The loop's condition keeps the difference above zero, so the subtraction cannot
    // wrap.
    auto batch = api.next(handles.results_, std::min<std::uint32_t>(kBatch, limits.max_events - static_cast<std::uint32_t>(events.size())));
    if (!batch) return std::unexpected(EventLogError::api_failed("EvtNext", api_message(batch.error())));
    // An empty batch marks the end of the result set. A position that cannot be rendered is left
    // empty and does not fail the read.
    if (batch->empty()) {
      auto position = api.render_position(handles.results_, limits.position_up_to);
      return EventsRead(std::move(events), position ? text_of(*position) : std::string());
    }
    // The failure is held until the loop is over, since returning at once would leave the rest of
    // the batch's handles open.
    std::optional<EventLogError> failure;
    for (event_log::Handle event : *batch) {
      // The bytes are tested before an event is added, so the one that passes the limit is kept.
      // With max_bytes at 100 and events of 60 bytes, two are taken, 120 bytes in all. The
      // bookmark's length is not counted.
      if (!failure && events.size() < limits.max_events && bytes < limits.max_bytes) {
        auto raw = raw_event(api, handles, event);
        if (raw) {
          bytes += raw->xml.size() + (raw->message ? raw->message->size() : 0);
          events.push_back(std::move(*raw));
        } else {
          failure = std::move(raw.error());
        }
      }
      api.close(event);  // also the ones left over once a limit is reached
    }
    if (failure) return std::unexpected(std::move(*failure));
  }
  // Only a limit leads here, so the position stays empty and a later read resumes from the last
  // event's bookmark. more is set even if that event was the last one, as only another batch could
  // tell.
  EventsRead read(std::move(events));
  read.more = true;
  return read;
}

std::expected<EventsRead, EventLogError> read_events_to_position(std::string_view channel, std::string_view query,
                                                                 const ReadLimits& limits,
                                                                 std::optional<std::string_view> after) {
  auto api = event_log::system_api();
  if (!api) return std::unexpected(EventLogError::unavailable());
  return read_events_to_position(*api, channel, query, limits, after);
}

std::expected<std::vector<RawEvent>, EventLogError> read_events(event_log::Api& api, std::string_view channel,
                                                                std::string_view query, std::uint32_t max_events,
                                                                std::optional<std::string_view> after) {
  // The other limits keep their defaults, the largest values of their types, so in practice the
  // count is what stops the read.
  auto read = read_events_to_position(api, channel, query, ReadLimits{.max_events = max_events}, after);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->events);
}

}  // namespace qel_win_eventlog::windows
