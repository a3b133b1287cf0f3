#include "format/lgp_record.hpp"

#include "format/datetime.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

using parser::BracketCursor;
using parser::BracketError;

template <typename Map>
auto lookup(const Map& map, std::uint64_t code) -> std::optional<typename Map::mapped_type> {
  const auto found = map.find(code);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> lookup_name(const std::map<std::uint64_t, DictionaryEntry>& map, std::uint64_t code) {
  const auto found = map.find(code);
  if (found == map.end()) return std::nullopt;
  return found->second.name;
}

// Date "YYYYMMDDhhmmss" at brace+1, a separator, the status letter, a separator.
std::expected<void, BracketError> read_head(BracketCursor& cursor, std::size_t brace, EventlogRecord& record) {
  const auto input = cursor.input;
  if (input.size() < brace + 19) return std::unexpected(BracketError::end());
  const auto digits = input.substr(brace + 1, 14);
  for (std::size_t i = 0; i < 14; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::unexpected(BracketError::invalid(brace + 3 + (i / 2) * 2));
  }
  auto datetime = parse_compact_datetime(digits);
  if (!datetime) return std::unexpected(BracketError::invalid(brace + 16));
  record.datetime = *datetime;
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

// The numbers of the record in layout order, resolved after the whole
// record has been read.
struct Codes {
  std::uint64_t user = 0, computer = 0, application = 0, event = 0, metadata = 0;
  std::uint64_t worker_server = 0, port = 0, sync_port = 0;
};

void resolve(const Codes& codes, const EventlogDictionary& d, EventlogRecord& r) {
  r.user_id = codes.user;
  r.user = lookup_name(d.users, codes.user);
  r.computer = lookup(d.computers, codes.computer);
  r.application = lookup(d.applications, codes.application);
  r.event_type = lookup(d.events, codes.event);
  if (const auto found = d.metadata.find(codes.metadata); found != d.metadata.end()) {
    r.metadata = found->second.name;
    r.metadata_uuid = found->second.uuid.to_string();
  }
  r.worker_server = lookup(d.worker_servers, codes.worker_server);
  r.port = port_number(d.ports, codes.port);
  r.sync_port = port_number(d.sync_ports, codes.sync_port);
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

}  // namespace

std::expected<DecodedRecord, BracketError> decode_record(std::string_view window, std::size_t brace,
                                                         const EventlogDictionary& dictionary) {
  BracketCursor cursor{window, brace};
  DecodedRecord out;
  EventlogRecord& r = out.record;
  Codes codes;
  QEL_TRY(read_head(cursor, brace, r));
  QEL_TRY_ASSIGN(out.transaction, parser::parse_value(cursor));
  while (out.transaction.ends_with('\n') || out.transaction.ends_with('\r')) out.transaction.remove_suffix(1);
  QEL_TRY_ASSIGN(codes.user, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(codes.computer, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(codes.application, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.connection, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(codes.event, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.log_level, read_severity(cursor));
  QEL_TRY_ASSIGN(r.comment, parser::parse_string(cursor));
  QEL_TRY_ASSIGN(codes.metadata, parser::parse_number(cursor));
  std::string_view data;
  QEL_TRY_ASSIGN(data, parser::parse_value(cursor));
  if (!parser::is_utf8(data)) return std::unexpected(BracketError::invalid(cursor.position));
  r.data = std::string(data);
  QEL_TRY_ASSIGN(r.data_presentation, parser::parse_string(cursor));
  QEL_TRY_ASSIGN(codes.worker_server, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(codes.port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(codes.sync_port, parser::parse_number(cursor));
  QEL_TRY_ASSIGN(r.session, parser::parse_number(cursor));
  if (!parser::closed(cursor)) {
    QEL_TRY(parser::parse_number(cursor));
    if (!parser::closed(cursor)) QEL_TRY(parser::parse_value(cursor));
  }
  resolve(codes, dictionary, r);
  out.end = cursor.position;
  return out;
}

}  // namespace qel_eventlog_server::format::lgp

#undef QEL_TRY
#undef QEL_TRY_ASSIGN
