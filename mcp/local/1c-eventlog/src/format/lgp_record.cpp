/*
 * Turns the bytes of one event record into a RawRecord of numbers and views, and then into an
 * EventlogRecord with names looked up. read_record_into goes the cheapest way first: skim_usual in
 * one pass, then scan_fields without text checks, then one UTF-8 check over the whole record, and
 * the checked scan only if one of these fails. Each attempt starts again from the opening brace,
 * so what a failed one left in the record is written over. The readers share a cursor that moves
 * past each field's terminator, and the RawRecord carries the last calendar day from one record to
 * the next. fill_record needs the window's bytes still in place, as it copies the texts out of
 * them.
 */
#include "format/lgp_record.hpp"

#include <cstring>

#include "format/datetime.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

using parser::BracketCursor;
using parser::BracketError;

// Assigning into a string that is already there reuses its storage, and a null name empties the
// slot, so a name from the previous record cannot stay behind.
void assign_name(std::optional<std::string>& slot, const std::string* name) {
  if (!name) {
    slot.reset();
  } else if (slot) {
    slot->assign(*name);
  } else {
    slot.emplace(*name);
  }
}

// Date "YYYYMMDDhhmmss" at brace+1, a separator, the status letter, a separator.
std::expected<void, BracketError> read_head(BracketCursor& cursor, std::size_t brace, RawRecord& record) {
  const auto input = cursor.input;
  // The last byte asked for is brace + 18, the first one of the next field: the digits take brace
  // + 1 to brace + 14 and the status letter stands at brace + 16.
  if (input.size() < brace + 19) return std::unexpected(BracketError::end());
  const auto digits = input.substr(brace + 1, 14);
  for (std::size_t i = 0; i < 14; ++i) {
    // The error points just past the two-digit pair that holds the bad character. With i = 5, the
    // pair is digits 4 and 5, and the position is brace + 3 + 4 = brace + 7.
    if (digits[i] < '0' || digits[i] > '9') return std::unexpected(BracketError::invalid(brace + 3 + (i / 2) * 2));
  }
  const auto two = [&](std::size_t at) { return static_cast<unsigned>((digits[at] - '0') * 10 + (digits[at + 1] - '0')); };
  const unsigned hour = two(8), minute = two(10), second = two(12);
  std::uint64_t day_digits = 0;
  // The eight digit characters are copied as one word that is only compared for equality, so byte
  // order does not matter. A fresh record's zero never matches, since the digits checked above are
  // not zero bytes.
  std::memcpy(&day_digits, digits.data(), 8);
  // The kept day vouches for the date alone, so the time is still range-checked here; a time out
  // of range goes to the full parser for its verdict. On a match "010203" adds 3600 + 120 + 3 =
  // 3723 seconds to the start of the day.
  if (day_digits == record.day_digits && hour <= 23 && minute <= 59 && second <= 59) {
    record.datetime = {record.day_seconds + hour * 3600 + minute * 60 + second, 0};
  } else {
    auto datetime = parse_compact_datetime(digits);
    if (!datetime) return std::unexpected(BracketError::invalid(brace + 16));
    record.datetime = *datetime;
    // The day is kept only after the parser has accepted the date, so a refused one leaves the
    // earlier pair intact. The two fields must change together: the digits are the key under which
    // the seconds are found.
    record.day_digits = day_digits;
    record.day_seconds = datetime->seconds - (hour * 3600 + minute * 60 + second);
  }
  switch (input[brace + 16]) {
    case 'N': record.transaction_status = TransactionStatus::NotApplicable; break;
    case 'C': record.transaction_status = TransactionStatus::Committed; break;
    case 'U': record.transaction_status = TransactionStatus::Unfinished; break;
    case 'R': record.transaction_status = TransactionStatus::RolledBack; break;
    default: return std::unexpected(BracketError::invalid(brace + 18));
  }
  // Past the status letter and its separator, where the transaction value is looked for.
  cursor.position = brace + 18;
  return {};
}

// Takes the letter together with the separator after it, so both must be in the window. An unknown
// letter is reported at the position past the two.
std::expected<LogLevel, BracketError> read_severity(BracketCursor& cursor) {
  const auto input = cursor.input;
  if (cursor.position + 2 > input.size()) return std::unexpected(BracketError::end());
  const char letter = input[cursor.position];
  cursor.position += 2;
  switch (letter) {
    case 'I': return LogLevel::Information;
    case 'E': return LogLevel::Error;
    case 'W': return LogLevel::Warning;
    case 'N': return LogLevel::Note;
    default: return std::unexpected(BracketError::invalid(cursor.position));
  }
}

// The usual record read in one pass, as the field-by-field skim reads it:
// each helper gives up (false) where the record is damaged or where a value
// nests, and the skim then reads the record again from its start.
using parser::detail::find_byte;
using parser::detail::find_terminator;
using parser::detail::is_terminator;

// Finds the closing quote by the byte after each quote: a terminator closes the text, a second
// quote is a doubled one. From "a""b", it gives the view a""b with doubled set, and the cursor
// ends past the comma. The quotes stay doubled in the view, as collapsing them would need a copy.
bool usual_string(BracketCursor& cursor, parser::RawString& out) {
  const auto input = cursor.input;
  if (cursor.position >= input.size() || input[cursor.position] != '"') return false;
  const std::size_t start = cursor.position + 1;
  bool doubled = false;
  for (std::size_t search = start;;) {
    const auto quote = find_byte(input, search, '"');
    // Covers both no quote at all and a quote that is the window's last byte, where nothing tells
    // yet whether it closes the text.
    if (quote + 1 >= input.size()) return false;
    const char after = input[quote + 1];
    if (after == '"') {
      doubled = true;
      search = quote + 2;
    } else if (!is_terminator(after)) {
      search = quote + 1;  // a lone quote inside the text
    } else {
      out = {input.substr(start, quote - start), doubled};
      cursor.position = quote + 2;
      return true;
    }
  }
}

// Past a value's closing brace: a line end may stand before its terminator.
bool usual_close(BracketCursor& cursor) {
  const auto input = cursor.input;
  std::size_t at = cursor.position;
  if (at < input.size() && input[at] == '\n') {
    at += 1;
  } else if (at < input.size() && input[at] == '\r') {
    // This may step beyond the window; the bounds check below catches it before the byte is read.
    at += 2;
  }
  if (at >= input.size() || !is_terminator(input[at])) return false;
  cursor.position = at + 1;
  return true;
}

// A value of strings and tokens from the next '{', its text as the skim
// gives it; a nested value is left to the skim.
bool usual_value(BracketCursor& cursor, std::string_view& out) {
  // Whatever stands before the brace is skipped, as parser::skim_value does.
  const auto input = cursor.input;
  const auto start = find_byte(input, cursor.position, '{');
  if (start >= input.size()) return false;
  cursor.position = start + 1;
  for (;;) {
    if (cursor.position >= input.size()) return false;
    const char byte = input[cursor.position];
    if (byte == '\n') {
      cursor.position += 1;
      continue;
    }
    if (byte == '{') return false;
    if (byte == '\r') {
      if (cursor.position + 1 >= input.size()) return false;
      cursor.position += 2;
    } else if (byte == '"') {
      parser::RawString text;
      if (!usual_string(cursor, text)) return false;
    } else {
      const auto end = find_terminator(input, cursor.position);
      if (end >= input.size()) return false;
      cursor.position = end + 1;
    }
    if (parser::closed(cursor)) break;
  }
  if (!usual_close(cursor)) return false;
  // The cursor is past the terminator that follows the value, hence the minus one: for {0,0}, it
  // has moved six bytes from the start and the view takes five. A line end between the brace and
  // the terminator stays in the view, which is why the callers trim the transaction before it is
  // used to name one.
  out = input.substr(start, cursor.position - 1 - start);
  return true;
}

// On a failure the error is dropped and `out` keeps its old value; scan_fields produces the error
// again with its position.
[[gnu::always_inline]] inline bool usual_number(BracketCursor& cursor, std::uint64_t& out) {
  const auto number = parser::parse_number(cursor);
  if (number) out = *number;
  return number.has_value();
}

// Must read the same fields in the same order as scan_fields and accept nothing that the unchecked
// scan would refuse, since its success is taken as that scan's answer. `r.end` is set only on
// success; after false, the other fields may be a mix of this record and the one before.
bool skim_usual(std::string_view window, std::size_t brace, RawRecord& r) {
  BracketCursor cursor{window, brace};
  if (!read_head(cursor, brace, r) || !usual_value(cursor, r.transaction)) return false;
  while (r.transaction.ends_with('\n') || r.transaction.ends_with('\r')) r.transaction.remove_suffix(1);
  if (!usual_number(cursor, r.user) || !usual_number(cursor, r.computer) || !usual_number(cursor, r.application) ||
      !usual_number(cursor, r.connection) || !usual_number(cursor, r.event)) {
    return false;
  }
  const auto level = read_severity(cursor);
  if (!level) return false;
  r.log_level = *level;
  if (!usual_string(cursor, r.comment) || !usual_number(cursor, r.metadata) || !usual_value(cursor, r.data) ||
      !usual_string(cursor, r.data_presentation) || !usual_number(cursor, r.worker_server) ||
      !usual_number(cursor, r.port) || !usual_number(cursor, r.sync_port) || !usual_number(cursor, r.session)) {
    return false;
  }
  // A record may end right after the session, or go on with a number and perhaps a value. These
  // are read only to find where the record ends and are not kept.
  if (!parser::closed(cursor)) {
    std::uint64_t number = 0;
    std::string_view value;
    if (!usual_number(cursor, number)) return false;
    if (!parser::closed(cursor) && !usual_value(cursor, value)) return false;
  }
  r.end = cursor.position;
  return true;
}

// Leaves the enclosing function with the error, the target untouched, or moves the result into the
// target. The enclosing function has to return a std::expected whose error is a BracketError.
#define QEL_TRY_ASSIGN(target, expression)              \
  do {                                                  \
    auto result_ = (expression);                        \
    if (!result_) return std::unexpected(result_.error()); \
    target = std::move(*result_);                       \
  } while (false)

// For a result of which only the error matters. The do-while makes it one statement, so it can
// stand under an `if` without braces.
#define QEL_TRY(expression)                             \
  do {                                                  \
    auto result_ = (expression);                        \
    if (!result_) return std::unexpected(result_.error()); \
  } while (false)

// The reader that reports where a record is damaged, and the one that follows nested values. Both
// instantiations walk the bytes alike; only the checks of the texts differ, so an unchecked
// success still owes a UTF-8 check to whoever uses the texts.
template <bool kCheckText>
std::expected<void, BracketError> scan_fields(std::string_view window, std::size_t brace, RawRecord& r) {
  constexpr auto value = kCheckText ? parser::parse_value : parser::skim_value;
  constexpr auto string = kCheckText ? parser::parse_raw_string : parser::skim_raw_string;
  BracketCursor cursor{window, brace};
  QEL_TRY(read_head(cursor, brace, r));
  QEL_TRY_ASSIGN(r.transaction, value(cursor));
  while (r.transaction.ends_with('\n') || r.transaction.ends_with('\r')) r.transaction.remove_suffix(1);
  QEL_TRY_ASSIGN(r.user, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.computer, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.application, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.connection, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.event, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.log_level, read_severity(cursor));
  QEL_TRY_ASSIGN(r.comment, string(cursor));
  QEL_TRY_ASSIGN(r.metadata, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.data, value(cursor));
  // parse_value checks only the quoted strings inside the value, so its bare tokens are covered by
  // this check of the whole. The cursor has already moved on, and the error points past the
  // value's terminator.
  if (kCheckText && !parser::is_utf8(r.data)) return std::unexpected(BracketError::invalid(cursor.position));
  QEL_TRY_ASSIGN(r.data_presentation, string(cursor));
  QEL_TRY_ASSIGN(r.worker_server, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.sync_port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.session, parser::parse_number(cursor));
  // The same optional tail as in skim_usual; a change to one needs the other changed too.
  if (!parser::closed(cursor)) {
    QEL_TRY(parser::parse_number(cursor));
    if (!parser::closed(cursor)) QEL_TRY(value(cursor));
  }
  r.end = cursor.position;
  return {};
}

}  // namespace

// Starts from an empty RawRecord, so the calendar is checked on every call; a loop over many
// records does better with one record kept and scan_record_into.
std::expected<RawRecord, BracketError> scan_record(std::string_view window, std::size_t brace) {
  RawRecord r;
  QEL_TRY(scan_record_into(window, brace, r));
  return r;
}

std::expected<void, BracketError> scan_record_into(std::string_view window, std::size_t brace, RawRecord& r) {
  return scan_fields<true>(window, brace, r);
}

// skim_usual tells only that it gave up, not why. The second reading settles whether the record
// merely nests a value or is damaged, and at which position.
std::expected<void, BracketError> skim_record_into(std::string_view window, std::size_t brace, RawRecord& r) {
  if (skim_usual(window, brace, r)) return {};
  return scan_fields<false>(window, brace, r);
}

std::expected<void, BracketError> read_record_into(std::string_view window, std::size_t brace, RawRecord& r) {
  // The order matters: `r.end` belongs to this record only once the skim has succeeded, and the
  // length is taken from it.
  if (skim_record_into(window, brace, r) && qel_base::unicode::is_valid_utf8(window.substr(brace, r.end - brace))) {
    return {};
  }
  // Failing the check of the whole record is not yet an error, because the scan does not check
  // every byte, a bare token of the transaction for one. The checked scan therefore decides, and
  // its error is the one returned.
  return scan_record_into(window, brace, r);
}

EventlogRecord build_record(const RawRecord& raw, const EventlogDictionary& d) {
  EventlogRecord r;
  fill_record(raw, d, r);
  return r;
}

// Every field is written or reset, since `r` may still hold the previous record. A code the
// dictionary lacks leaves its name empty, while the user's code is kept in `user_id` either way.
void fill_record(const RawRecord& raw, const EventlogDictionary& d, EventlogRecord& r) {
  r.datetime = raw.datetime;
  r.transaction_status = raw.transaction_status;
  r.user_id = raw.user;
  assign_name(r.application, name_of(d.applications, raw.application));
  r.connection = raw.connection;
  assign_name(r.event_type, name_of(d.events, raw.event));
  r.log_level = raw.log_level;
  r.session = raw.session;
  assign_name(r.user, user_name(d, raw.user));
  assign_name(r.computer, name_of(d.computers, raw.computer));
  parser::assign_string_value(raw.comment, r.comment);
  // Name and UUID come from one entry and are set or reset together, so they never describe
  // different objects.
  if (const auto found = d.metadata.find(raw.metadata); found != d.metadata.end()) {
    assign_name(r.metadata, &found->second.name);
    r.metadata_uuid = found->second.uuid.to_string();
  } else {
    r.metadata.reset();
    r.metadata_uuid.reset();
  }
  // Copied as it stands in the file, with doubled quotes left doubled, unlike the comment and the
  // presentation, which go through assign_string_value.
  r.data.assign(raw.data);
  parser::assign_string_value(raw.data_presentation, r.data_presentation);
  assign_name(r.worker_server, name_of(d.worker_servers, raw.worker_server));
  r.port = port_number(d.ports, raw.port);
  r.sync_port = port_number(d.sync_ports, raw.sync_port);
}

// The pointer leads into the dictionary's own entry and holds only as long as that entry does.
const std::string* user_name(const EventlogDictionary& dictionary, std::uint64_t code) {
  const auto found = dictionary.users.find(code);
  return found == dictionary.users.end() ? nullptr : &found->second.name;
}

const std::string* name_of(const std::map<std::uint64_t, std::string>& names, std::uint64_t code) {
  const auto found = names.find(code);
  return found == names.end() ? nullptr : &found->second;
}

}  // namespace qel_eventlog_server::format::lgp

#undef QEL_TRY
#undef QEL_TRY_ASSIGN
