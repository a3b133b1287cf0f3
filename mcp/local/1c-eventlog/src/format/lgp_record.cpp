#include "format/lgp_record.hpp"

#include <cstring>

#include "format/datetime.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

using parser::BracketCursor;
using parser::BracketError;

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
  if (input.size() < brace + 19) return std::unexpected(BracketError::end());
  const auto digits = input.substr(brace + 1, 14);
  for (std::size_t i = 0; i < 14; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::unexpected(BracketError::invalid(brace + 3 + (i / 2) * 2));
  }
  const auto two = [&](std::size_t at) { return static_cast<unsigned>((digits[at] - '0') * 10 + (digits[at + 1] - '0')); };
  const unsigned hour = two(8), minute = two(10), second = two(12);
  std::uint64_t day_digits = 0;
  std::memcpy(&day_digits, digits.data(), 8);
  if (day_digits == record.day_digits && hour <= 23 && minute <= 59 && second <= 59) {
    record.datetime = {record.day_seconds + hour * 3600 + minute * 60 + second, 0};
  } else {
    auto datetime = parse_compact_datetime(digits);
    if (!datetime) return std::unexpected(BracketError::invalid(brace + 16));
    record.datetime = *datetime;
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
  cursor.position = brace + 18;
  return {};
}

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

#define QEL_TRY_ASSIGN(target, expression)              \
  do {                                                  \
    auto result_ = (expression);                        \
    if (!result_) return std::unexpected(result_.error()); \
    target = std::move(*result_);                       \
  } while (false)

#define QEL_TRY(expression)                             \
  do {                                                  \
    auto result_ = (expression);                        \
    if (!result_) return std::unexpected(result_.error()); \
  } while (false)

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
  if (kCheckText && !parser::is_utf8(r.data)) return std::unexpected(BracketError::invalid(cursor.position));
  QEL_TRY_ASSIGN(r.data_presentation, string(cursor));
  QEL_TRY_ASSIGN(r.worker_server, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.sync_port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.session, parser::parse_number(cursor));
  if (!parser::closed(cursor)) {
    QEL_TRY(parser::parse_number(cursor));
    if (!parser::closed(cursor)) QEL_TRY(value(cursor));
  }
  r.end = cursor.position;
  return {};
}

}  // namespace

std::expected<RawRecord, BracketError> scan_record(std::string_view window, std::size_t brace) {
  RawRecord r;
  QEL_TRY(scan_record_into(window, brace, r));
  return r;
}

std::expected<void, BracketError> scan_record_into(std::string_view window, std::size_t brace, RawRecord& r) {
  return scan_fields<true>(window, brace, r);
}

std::expected<void, BracketError> skim_record_into(std::string_view window, std::size_t brace, RawRecord& r) {
  return scan_fields<false>(window, brace, r);
}

EventlogRecord build_record(const RawRecord& raw, const EventlogDictionary& d) {
  EventlogRecord r;
  fill_record(raw, d, r);
  return r;
}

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
  if (const auto found = d.metadata.find(raw.metadata); found != d.metadata.end()) {
    assign_name(r.metadata, &found->second.name);
    r.metadata_uuid = found->second.uuid.to_string();
  } else {
    r.metadata.reset();
    r.metadata_uuid.reset();
  }
  r.data.assign(raw.data);
  parser::assign_string_value(raw.data_presentation, r.data_presentation);
  assign_name(r.worker_server, name_of(d.worker_servers, raw.worker_server));
  r.port = port_number(d.ports, raw.port);
  r.sync_port = port_number(d.sync_ports, raw.sync_port);
}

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
