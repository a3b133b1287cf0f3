/*
 * Reads an event file through a sliding window and hands its decoded records to the consumer.
 * read_lgp fills the window, decodes records until none is complete, then shifts the undecoded
 * tail to the front or, if nothing was decoded, grows the window and reads again. The stop
 * predicate is asked before each read and each search for a record. LgpWindow ties buffer and file
 * together: byte i of the buffer is byte offset + i of the file.
 */
#include "format/lgp.hpp"

#include <algorithm>
#include <cstring>

#include "format/lgp_record.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

struct LgpWindow {
  WindowBuffer buffer{kInitialWindow};
  std::uint64_t offset = 0;  // of the buffer's first byte in the file
  std::size_t filled = 0;
  std::size_t consumed = 0;
  bool end_of_file = false;

  std::string_view bytes() const { return {buffer.data(), filled}; }

  // Drops the decoded records, keeping the undecoded tail at the start.
  void shift() {
    // The two ranges may overlap, which memmove allows. With offset 1000, filled 500 and consumed
    // 420, the last 80 bytes move to the front and offset becomes 1420.
    std::memmove(buffer.data(), buffer.data() + consumed, filled - consumed);
    offset += consumed;
    filled -= consumed;
    consumed = 0;
  }

  // A larger window over the same bytes of the file, read again: the old
  // buffer is gone before the new one is taken.
  void grow() {
    buffer.resize(std::min(buffer.size() * 2, kMaxWindow));
    filled = 0;
    end_of_file = false;
  }
};

enum class Fill { Done, Stopped };

std::expected<Fill, LgpError> fill(LgpWindow& window, const EventFile& file, const StopPredicate& stop) {
  while (window.filled < window.buffer.size() && !window.end_of_file) {
    if (stop()) return Fill::Stopped;
    auto got = file.read_at(window.offset + window.filled, window.buffer.data() + window.filled,
                            window.buffer.size() - window.filled);
    if (!got) return std::unexpected(got.error());
    // A short read marks the end of the file. If the file ends exactly where the buffer does, the
    // next fill reads 0 bytes and marks it then.
    if (*got < window.buffer.size() - window.filled) window.end_of_file = true;
    window.filled += *got;
  }
  window.consumed = 0;
  return Fill::Done;
}

}  // namespace

std::expected<LgpResult, LgpError> read_lgp(const std::string& path, const EventlogDictionary& dictionary,
                                            const StopPredicate& stop, const RecordConsumer& consumer) {
  auto file = EventFile::open(path);
  if (!file) return std::unexpected(file.error());
  LgpWindow window;
  RawRecord raw;
  EventlogRecord record;
  for (;;) {
    auto filled = fill(window, *file, stop);
    if (!filled) return std::unexpected(filled.error());
    if (*filled == Fill::Stopped) return LgpResult{true};
    for (;;) {
      if (stop()) return LgpResult{true};
      const auto bytes = window.bytes();
      const auto brace = bytes.find('{', window.consumed);
      if (brace == std::string_view::npos) break;
      if (auto scanned = read_record_into(bytes, brace, raw); !scanned) {
        // The record runs past the window, so consumed still points before it and it is scanned
        // again once more bytes are in.
        if (scanned.error().is_end()) break;
        return std::unexpected(parse_failed(scanned.error().debug_text()));
      }
      window.consumed = raw.end;
      fill_record(raw, dictionary, record);
      consumer(record);
    }
    // Tested before shifting or growing: with no more bytes to come, an incomplete tail can never
    // be completed.
    if (window.end_of_file) return LgpResult{false};
    if (window.consumed > 0) {
      window.shift();
    } else if (window.buffer.size() >= kMaxWindow) {
      return std::unexpected(record_too_large());
    } else {
      window.grow();
    }
  }
}

}  // namespace qel_eventlog_server::format::lgp
