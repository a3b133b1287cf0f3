// One record of a 1C technological-log file, cut out of a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/record_props.hpp"
#include "format/timestamp.hpp"

namespace qel_techlog_server::format::parser {

// The event kind; known kinds match exactly and with case.
class EventName {
 public:
  enum class Kind { Excp, Tlock, Conn, Sdbl, Dbmssql, Attn, Other };

  static EventName from_text(std::string_view text);
  // The same in place, keeping the storage of an earlier other kind.
  void assign(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_known() const { return kind_ != Kind::Other; }
  // Always equals the text in the record.
  std::string_view text() const;

  friend bool operator==(const EventName&, const EventName&) = default;

 private:
  EventName(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}

  Kind kind_;
  std::string other_;  // kept only for Other
};

struct TechlogRecord {
  timestamp::LocalDateTime datetime;
  std::uint64_t duration_us = 0;
  EventName event_name = EventName::from_text("");
  std::string level;
  RecordProps props;
  std::vector<std::string> positional_tokens;
  // Bytes from the record's first byte to the line feed that ends it (not
  // included), or to the end of the given text.
  std::size_t consumed = 0;
};

struct RecordError {
  enum class Kind { Timestamp, Record, Tokenizer };
  Kind kind = Kind::Record;
  std::size_t position = 0;  // from the start of the given text
  std::string message;
  // A delimiter of the header was not found before the text ended: more text
  // may still bring it, since the header's search does not stop at a line end.
  bool text_ran_out = false;

  // The same text as the record stream's failure at that offset.
  std::string to_string() const;
};

// Parses the record that starts at `position`. The text may hold further
// records or end inside this one; nothing past its end is read. A record that
// reaches the end of the text may be incomplete: the caller decides.
std::expected<TechlogRecord, RecordError> parse_record(std::string_view text, std::size_t position,
                                                       timestamp::LocalDateTime file_hour);
// The same into a record whose storage is reused.
std::expected<void, RecordError> parse_record_into(std::string_view text, std::size_t position,
                                                   timestamp::LocalDateTime file_hour, TechlogRecord& record);

}  // namespace qel_techlog_server::format::parser
