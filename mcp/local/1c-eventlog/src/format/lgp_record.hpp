// Decoding of one event record of a *.lgp file from the read window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "format/dictionary.hpp"
#include "format/parser.hpp"
#include "format/record.hpp"

namespace qel_eventlog_server::format::lgp {

// One record as it stands in the window: its texts still views of the
// window's bytes, its codes not yet looked up. A filter on these fields
// refuses a record before it costs the building.
struct RawRecord {
  NaiveDateTime datetime;
  TransactionStatus transaction_status = TransactionStatus::NotApplicable;
  // The raw transaction value, "{0,0}" outside a transaction; it names the
  // transaction whose status the record carries.
  std::string_view transaction;
  std::uint64_t user = 0, computer = 0, application = 0, connection = 0, event = 0;
  LogLevel log_level = LogLevel::Information;
  parser::RawString comment;
  std::uint64_t metadata = 0;
  std::string_view data;
  parser::RawString data_presentation;
  std::uint64_t worker_server = 0, port = 0, sync_port = 0, session = 0;
  std::size_t end = 0;  // just past the record

  // What was read of the record, the calendar's day below aside: what two
  // readings of one record agree on.
  auto read_fields() const {
    return std::tie(datetime, transaction_status, transaction, user, computer, application, connection, event,
                    log_level, comment, metadata, data, data_presentation, worker_server, port, sync_port, session, end);
  }

  // The day of the last date read into this record, its eight digits as
  // they stand: a record kept across a file's records checks the calendar
  // once a day.
  std::uint64_t day_digits = 0;
  std::int64_t day_seconds = 0;
};

// `brace` is the index of the record's '{' in `window`; positions in errors
// count from the start of `window`.
std::expected<RawRecord, parser::BracketError> scan_record(std::string_view window, std::size_t brace);
// The same into a record kept by the caller across records; on an error
// `out` holds a part of the record.
std::expected<void, parser::BracketError> scan_record_into(std::string_view window, std::size_t brace, RawRecord& out);
// The same without the UTF-8 check of its texts (parser::skim_value): its
// answer is scan_record_into's when the bytes it read are valid UTF-8.
std::expected<void, parser::BracketError> skim_record_into(std::string_view window, std::size_t brace, RawRecord& out);
// scan_record_into's answer for less: the skim and one UTF-8 check of the
// record's bytes, the scan itself only where either fails.
std::expected<void, parser::BracketError> read_record_into(std::string_view window, std::size_t brace, RawRecord& out);

EventlogRecord build_record(const RawRecord& raw, const EventlogDictionary& dictionary);
// The whole record written over `out`, whose texts keep their room: a reader
// that hands out one record after another allocates only for longer texts.
void fill_record(const RawRecord& raw, const EventlogDictionary& dictionary, EventlogRecord& out);

// The names the codes stand for, read in place; nothing for an unknown code.
const std::string* user_name(const EventlogDictionary& dictionary, std::uint64_t code);
const std::string* name_of(const std::map<std::uint64_t, std::string>& names, std::uint64_t code);

}  // namespace qel_eventlog_server::format::lgp
