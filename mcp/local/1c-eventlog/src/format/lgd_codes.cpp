// The code tables of 1Cv8.lgd.
#include <limits>

#include "format/lgd.hpp"
#include "format/lgd_statement.hpp"

namespace qel_eventlog_server::format::lgd {

namespace {

// Codes are unsigned keys; 0 and negative codes share key 0.
std::uint64_t normalise(std::int64_t code) { return code > 0 ? static_cast<std::uint64_t>(code) : 0; }

// A null or empty text gives a default Uuid, so an entry without an identifier is still loaded.
// Text that fails to parse is an error that carries the text as read and the table it came from.
std::expected<qel_base::Uuid, LgdError> parse_uuid(const std::optional<std::string>& text, std::string_view table) {
  if (!text || text->empty()) return qel_base::Uuid{};
  auto uuid = qel_base::Uuid::parse(*text);
  if (!uuid) {
    LgdError error;
    error.kind = LgdError::Kind::InvalidUuid;
    error.uuid = *text;
    error.table = std::string(table);
    error.column = "uuid";
    return std::unexpected(error);
  }
  return *uuid;
}

// "+1541" or "1541": digits only, nothing trimmed, at most 32 bits.
std::optional<std::uint32_t> parse_port(std::string_view text) {
  // Only one sign is dropped: "++1541" leaves "+1541", whose plus then fails the digit test. A
  // lone "+" leaves nothing and gives no port.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value is within 32 bits before the next multiplication and
    // the 64-bit sum cannot wrap. "4294967295" passes; "4294967296" is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Table names come from the reader's own fixed list, never from outside.
template <typename Row>
std::expected<void, LgdError> for_each_row(sqlite3* db, const std::string& sql, Row&& row) {
  auto statement = Statement::prepare(db, sql);
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // The first failing row ends the loop with its own error; the rows handled before it stay in
    // the caller's map.
    if (auto done = row(*statement); !done) return done;
  }
}

// The platform stores these names inside double quotes ("_$Session$_.Start").
std::string unquoted(std::string name) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  // Quotes inside the name are left as they are.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

// Adds to the map without clearing it. A code that is not an integer, or a name that is neither
// text nor null, fails the whole read.
std::expected<void, LgdError> read_name_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::string>& names) {
  return for_each_row(db, "SELECT code, name FROM " + std::string(table),
                      [&](const Statement& row) -> std::expected<void, LgdError> {
                        auto code = row.integer(0);
                        if (!code) return std::unexpected(code.error());
                        auto name = row.optional_text(1);
                        if (!name) return std::unexpected(name.error());
                        // A null name is stored as an empty string, so its code still has an
                        // entry. Where keys coincide, as for codes 0 and -3, the row read last
                        // wins.
                        names[normalise(*code)] = unquoted(name->value_or(""));
                        return {};
                      });
}

// Works like read_name_codes with a uuid added, except that the name is stored as read, with any
// surrounding quotes kept.
std::expected<void, LgdError> read_entry_codes(sqlite3* db, std::string_view table,
                                               std::map<std::uint64_t, DictionaryEntry>& entries) {
  return for_each_row(db, "SELECT code, name, uuid FROM " + std::string(table),
                      [&](const Statement& row) -> std::expected<void, LgdError> {
                        auto code = row.integer(0);
                        if (!code) return std::unexpected(code.error());
                        auto name = row.optional_text(1);
                        if (!name) return std::unexpected(name.error());
                        auto text = row.optional_text(2);
                        if (!text) return std::unexpected(text.error());
                        auto uuid = parse_uuid(*text, table);
                        // One malformed uuid fails the whole table rather than skipping its row.
                        if (!uuid) return std::unexpected(uuid.error());
                        entries[normalise(*code)] = DictionaryEntry{name->value_or(""), *uuid};
                        return {};
                      });
}

std::expected<void, LgdError> read_port_codes(sqlite3* db, std::string_view table,
                                              std::map<std::uint64_t, std::uint32_t>& ports) {
  return for_each_row(db, "SELECT code, name FROM " + std::string(table),
                      [&](const Statement& row) -> std::expected<void, LgdError> {
                        auto code = row.integer(0);
                        if (!code) return std::unexpected(code.error());
                        auto name = row.optional_text(1);
                        if (!name) return std::unexpected(name.error());
                        if (!*name) return {};
                        // Text that is not a port leaves the code without an entry instead of
                        // failing the read, as a null name does above; a caller has to expect
                        // codes with no port.
                        if (auto port = parse_port(**name)) ports[normalise(*code)] = *port;
                        return {};
                      });
}

}  // namespace qel_eventlog_server::format::lgd
