/*
 * Opens the database through a read-only URI and wraps prepared statements, so that SQLite
 * failures come back as LgdError values with SQLite's own message. A caller opens a connection,
 * prepares a statement on it, binds values, then steps and reads columns after each step that
 * answers true. The column readers test the storage class before they fetch a value, so SQLite's
 * implicit conversions never apply. A Statement only borrows its connection, which has to stay
 * open while the statement is in use.
 */
#include "format/lgd_statement.hpp"

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgd {

namespace {

constexpr int kBusyTimeoutMs = 5000;

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

// A file: URI for the path, so that mode=ro holds whatever the path contains.
std::string read_only_uri(std::string_view path) {
  std::string uri = "file:";
  // The loop variable is unsigned so that bytes from 0x80 up format as two hex digits and not as a
  // negative number.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      // A "?" or "#" left bare would end the path part of the URI, and a bare "%" would start an
      // escape. "a b?.lgd" becomes "a%20b%3F.lgd".
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?mode=ro";
}

// The foundation's decoder for each multi-byte character only: the ASCII
// bytes of a log's texts (digits, spaces, punctuation, references) are passed
// over without decoding.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // Decoding starts at the lead byte and skips the whole character, so the next round begins on
    // a character boundary.
    const auto decoded = qel_base::unicode::decode_at(text, i);
    if (!decoded.valid) return false;
    i += decoded.length;
  }
  return true;
}

LgdError open_error(const std::string& path, std::string message) {
  LgdError error;
  error.kind = LgdError::Kind::Open;
  error.path = path;
  error.message = std::move(message);
  return error;
}

}  // namespace

LgdError query_error(std::string message) {
  LgdError error;
  error.kind = LgdError::Kind::Query;
  error.message = std::move(message);
  return error;
}

// The path is checked before SQLite sees it, so these two failures carry messages of their own.
std::expected<Connection, LgdError> open_read_only(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(open_error(path, "path contains a NUL character"));
  if (!qel_base::unicode::is_valid_utf8(path)) return std::unexpected(open_error(path, "path is not valid UTF-8"));
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_URI is what makes SQLite read the name as a URI and honour mode=ro. With
  // SQLITE_OPEN_NOMUTEX the connection must not be used by two threads at once.
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(read_only_uri(path).c_str(), &raw, flags, nullptr);
  // Taken over before the result is tested, because SQLite usually hands back a handle even when
  // opening fails, and that handle must be closed too. It is null when SQLite could not allocate
  // one, hence the fallback to sqlite3_errstr.
  Connection db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(open_error(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

std::expected<Statement, LgdError> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed explicitly, so the view need not end in a NUL. Only the first statement
  // of the text is compiled.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(query_error(sqlite3_errmsg(db)));
  }
  return Statement(db, raw);
}

// Parameters count from 1, while the column readers count from 0. SQLite refuses a bind on a
// statement that has been stepped and not reset.
std::expected<void, LgdError> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) {
    return std::unexpected(query_error(sqlite3_errmsg(db_)));
  }
  return {};
}

std::expected<void, LgdError> Statement::bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before the
  // statement is stepped.
  if (sqlite3_bind_text(statement_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(query_error(sqlite3_errmsg(db_)));
  }
  return {};
}

std::expected<bool, LgdError> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Anything but a row or the end is an error, including a lock still held when the busy timeout
  // runs out.
  return std::unexpected(query_error(sqlite3_errmsg(db_)));
}

LgdError Statement::column_error(int column, std::string_view expected) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return query_error(fmt::format("column {}: expected {}, found {}", name ? name : "?", expected,
                                 storage_class_name(sqlite3_column_type(statement_.get(), column))));
}

std::expected<std::int64_t, LgdError> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) {
    return std::unexpected(column_error(column, "integer"));
  }
  return sqlite3_column_int64(statement_.get(), column);
}

std::expected<std::optional<std::int64_t>, LgdError> Statement::optional_integer(int column) const {
  const int type = sqlite3_column_type(statement_.get(), column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(column_error(column, "integer or null"));
  return std::optional<std::int64_t>{sqlite3_column_int64(statement_.get(), column)};
}

// Null and empty text stay distinct: the first gives an empty optional, the second an empty
// string.
std::expected<std::optional<std::string>, LgdError> Statement::optional_text(int column) const {
  const int type = sqlite3_column_type(statement_.get(), column);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return std::unexpected(column_error(column, "text or null"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  // The size is asked for after sqlite3_column_text, so that it counts the bytes of the UTF-8 form
  // just fetched. Building the string from it keeps any NUL inside the text.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
  std::string text(bytes ? bytes : "", size);
  if (!valid_utf8(text)) {
    const char* name = sqlite3_column_name(statement_.get(), column);
    return std::unexpected(query_error(fmt::format("column {}: text is not valid UTF-8", name ? name : "?")));
  }
  return std::optional<std::string>{std::move(text)};
}

std::expected<std::span<const std::byte>, LgdError> Statement::blob(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_BLOB) return std::unexpected(column_error(column, "blob"));
  // For a zero-length blob SQLite returns a null pointer with size 0, which makes an empty span.
  const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(statement_.get(), column));
  return std::span<const std::byte>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
}

}  // namespace qel_eventlog_server::format::lgd
