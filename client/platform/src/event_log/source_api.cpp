/*
 * Puts a handle-based interface over event sources, converting UTF-16 at the boundary to UTF-8
 * inside. query opens a source, next moves its records into a table of their own, and the render
 * methods read from that table without going back to the source. Result sets, events and
 * publishers share one counter, and their entries stay until close is called.
 */
#include "event_log/source_api.hpp"

#include "qel_base/unicode.hpp"

namespace qel_platform::event_log {

namespace {

ApiError invalid_handle() { return ApiError{kInvalidHandle, "The handle is invalid."}; }

}  // namespace

// One counter serves all three tables, so a number given to an event is never also a publisher.
Handle SourceApi::add() { return ++last_handle_; }

// The query is parsed before the channel is opened, so a malformed query is reported even when the
// channel is wrong too.
std::expected<Handle, ApiError> SourceApi::query(std::u16string_view channel, std::u16string_view query) {
  auto parsed = EventQuery::parse(qel_base::unicode::utf16_to_utf8(query));
  if (!parsed) return std::unexpected(ApiError{kInvalidQuery, "The specified query is invalid."});
  auto source = open(qel_base::unicode::utf16_to_utf8(channel), *parsed);
  if (!source) return std::unexpected(source.error());
  Handle handle = add();
  results_.emplace(handle, std::move(*source));
  return handle;
}

std::expected<std::vector<Handle>, ApiError> SourceApi::next(Handle results, std::uint32_t max) {
  auto it = results_.find(results);
  if (it == results_.end()) return std::unexpected(invalid_handle());
  std::vector<Handle> batch;
  // Stops at max or when the source has nothing more. With max 10 and three records left the batch
  // holds three; an empty batch is a success, not an error.
  while (batch.size() < max) {
    auto record = it->second->next();
    if (!record) break;
    Handle handle = add();
    events_.emplace(handle, std::move(*record));
    batch.push_back(handle);
  }
  return batch;
}

std::expected<std::u16string, ApiError> SourceApi::render_xml(Handle event) {
  auto it = events_.find(event);
  if (it == events_.end()) return std::unexpected(invalid_handle());
  return qel_base::unicode::utf8_to_utf16(it->second.xml);
}

std::optional<Handle> SourceApi::open_publisher(std::u16string_view name) {
  std::string utf8 = qel_base::unicode::utf16_to_utf8(name);
  if (!publisher_registered(utf8)) return std::nullopt;
  Handle handle = add();
  publishers_.emplace(handle, std::move(utf8));
  return handle;
}

std::optional<std::u16string> SourceApi::format_message(Handle publisher, Handle event) {
  auto pub = publishers_.find(publisher);
  auto ev = events_.find(event);
  if (pub == publishers_.end() || ev == events_.end()) return std::nullopt;
  // The message is given only through the publisher the event names, compared exactly.
  if (ev->second.facts.provider != pub->second || !ev->second.message) return std::nullopt;
  return qel_base::unicode::utf8_to_utf16(*ev->second.message);
}

std::expected<std::u16string, ApiError> SourceApi::render_bookmark(Handle event) {
  auto it = events_.find(event);
  if (it == events_.end()) return std::unexpected(invalid_handle());
  return qel_base::unicode::utf8_to_utf16(it->second.bookmark);
}

std::expected<void, ApiError> SourceApi::seek_after(Handle results, std::u16string_view bookmark) {
  auto it = results_.find(results);
  if (it == results_.end()) return std::unexpected(invalid_handle());
  return it->second->seek_after(qel_base::unicode::utf16_to_utf8(bookmark));
}

std::optional<std::u16string> SourceApi::render_position(Handle results, std::uint64_t up_to) {
  auto it = results_.find(results);
  // An unknown handle and a source without a position give the same empty result.
  if (it == results_.end()) return std::nullopt;
  auto position = it->second->position(up_to);
  if (!position) return std::nullopt;
  return qel_base::unicode::utf8_to_utf16(*position);
}

// At most one table holds the handle, and an unknown one is ignored. Closing a result set leaves
// the events taken from it usable; each needs its own close.
void SourceApi::close(Handle handle) {
  results_.erase(handle);
  events_.erase(handle);
  publishers_.erase(handle);
}

}  // namespace qel_platform::event_log
