// The operating system's event log, in the shape of the Windows Event Log
// service: a query over one channel yields event handles in batches; each
// event renders as XML, and its publisher may format its message.
//
// Back ends: the Windows service itself; on Linux the systemd journal,
// presented as the channels "System" and "Application"; and a folder of
// event XML records, used by tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform::event_log {

// Opaque handle of a result set, an event or a publisher; never 0.
using Handle = std::uint64_t;

// A failed call: the error in HRESULT form and the system's text for it
// (empty when the system has none).
struct ApiError {
  std::uint32_t hresult = 0;
  std::string system_text;
};

// HRESULTs the back ends report.
inline constexpr std::uint32_t kInvalidQuery = 0x80073A99;     // ERROR_EVT_INVALID_QUERY
inline constexpr std::uint32_t kChannelNotFound = 0x80073A9F;  // ERROR_EVT_CHANNEL_NOT_FOUND
inline constexpr std::uint32_t kInvalidHandle = 0x80070006;    // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kInvalidBookmark = 0x80070057;  // E_INVALIDARG

class Api {
 public:
  virtual ~Api() = default;

  // Opens a forward query over a channel with a structured XPath query.
  virtual std::expected<Handle, ApiError> query(std::u16string_view channel, std::u16string_view query) = 0;
  // Up to `max` next events of a result set; empty when there are no more.
  virtual std::expected<std::vector<Handle>, ApiError> next(Handle results, std::uint32_t max) = 0;
  // The event as XML, as the system renders it.
  virtual std::expected<std::u16string, ApiError> render_xml(Handle event) = 0;
  // Metadata of a registered publisher; nothing when it cannot be opened.
  virtual std::optional<Handle> open_publisher(std::u16string_view name) = 0;
  // The event's message as its publisher formats it; nothing when it cannot
  // be formatted. A message with unresolved inserts is returned as it is.
  virtual std::optional<std::u16string> format_message(Handle publisher, Handle event) = 0;
  // Where a later query resumes after the event, as the back end's own text
  // (bookmark XML on Windows, the entry's cursor in the journal).
  virtual std::expected<std::u16string, ApiError> render_bookmark(Handle event) = 0;
  // Moves a fresh result set past the bookmarked event; when that event is
  // gone, to the first event after the place it had.
  virtual std::expected<void, ApiError> seek_after(Handle results, std::u16string_view bookmark) = 0;
  // Where a later query resumes after every event the result set has gone
  // past, those its query left out among them, up to the last whose record
  // id is at most `up_to`; nothing when it has gone past none of those or the
  // back end cannot tell (Windows delivers matching events only).
  virtual std::optional<std::u16string> render_position(Handle, std::uint64_t /*up_to*/) { return std::nullopt; }
  virtual void close(Handle handle) = 0;
};

// The machine's event log: the systemd journal on Linux when one is present,
// otherwise nothing (the caller reports the event log as unavailable).
std::unique_ptr<Api> system_api();

// Whether this account reads the system's own entries of the machine's
// event log. On Linux an account outside the groups `systemd-journal` and
// `adm` opens only its own user journal; true where there is nothing it
// would miss.
bool system_journal_readable();

// Events stored as XML files under `root`/<channel>/ (one or more <Event>
// elements per file), delivered in EventRecordID order; a bookmark is the
// bookmark XML Windows renders, naming the record id. A publisher counts as
// registered when `root`/publishers/<name> exists; its events' messages are
// the text of their RenderingInfo/Message element.
std::unique_ptr<Api> xml_folder_api(std::filesystem::path root);

}  // namespace qel_platform::event_log
