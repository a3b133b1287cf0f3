// The handle bookkeeping shared by the Linux back ends: each back end only
// opens a channel as a stream of records in record-id order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "event_log/event_query.hpp"
#include "qel_platform/event_log.hpp"

namespace qel_platform::event_log {

struct EventRecord {
  EventFacts facts;                    // the publisher name among them, decoded
  std::string xml;                     // as stored or rendered
  std::optional<std::string> message;  // as the publisher would format it
  std::string bookmark;                // the back end's text for resuming after it
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next record its query matches, in record-id order, or nothing at the end.
  virtual std::optional<EventRecord> next() = 0;
  // Before the first next(): go past the record a bookmark of this back end names.
  virtual std::expected<void, ApiError> seek_after(const std::string& bookmark) = 0;
  // The bookmark of the last record next() went past, matched or not,
  // among those with a record id at most `up_to`.
  virtual std::optional<std::string> position(std::uint64_t up_to) = 0;
};

class SourceApi : public Api {
 public:
  std::expected<Handle, ApiError> query(std::u16string_view channel, std::u16string_view query) override;
  std::expected<std::vector<Handle>, ApiError> next(Handle results, std::uint32_t max) override;
  std::expected<std::u16string, ApiError> render_xml(Handle event) override;
  std::optional<Handle> open_publisher(std::u16string_view name) override;
  std::optional<std::u16string> format_message(Handle publisher, Handle event) override;
  std::expected<std::u16string, ApiError> render_bookmark(Handle event) override;
  std::expected<void, ApiError> seek_after(Handle results, std::u16string_view bookmark) override;
  std::optional<std::u16string> render_position(Handle results, std::uint64_t up_to) override;
  void close(Handle handle) override;

 protected:
  // A source of the channel's records that `query` matches.
  virtual std::expected<std::unique_ptr<EventSource>, ApiError> open(const std::string& channel, const EventQuery& query) = 0;
  virtual bool publisher_registered(const std::string& name) = 0;

 private:
  Handle add();

  Handle last_handle_ = 0;
  std::map<Handle, std::unique_ptr<EventSource>> results_;
  std::map<Handle, EventRecord> events_;
  std::map<Handle, std::string> publishers_;
};

}  // namespace qel_platform::event_log
