/*
 * Builds the database layer's error value and renders it as text. An error holds either SQLite
 * details or a plain text under one of three other kinds, and the factory functions pick which.
 * to_string gives a prefixed message, while debug_string gives a structured form on one line or
 * several.
 */
#include "qel_exec_core/db/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace qel_exec_core::db {

namespace {

// Escapes just quotes and backslashes, so a"b becomes "a\"b"; line breaks pass through unchanged.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view kind_name(ClientDbError::Kind kind) {
  switch (kind) {
    case ClientDbError::Kind::Sqlite: return "Sqlite";
    case ClientDbError::Kind::Migration: return "Migration";
    case ClientDbError::Kind::Json: return "Json";
    case ClientDbError::Kind::Validation: return "Validation";
  }
  return "Validation";
}

}  // namespace

ClientDbError::ClientDbError(SqliteError error) : detail_(std::in_place_index<0>, std::move(error)) {}

ClientDbError ClientDbError::sqlite(SqliteError error) { return ClientDbError(std::move(error)); }
ClientDbError ClientDbError::migration(std::string text) {
  // Three alternatives hold the same Text type, so the index alone tells them apart and
  // construction has to name it.
  return ClientDbError(Detail(std::in_place_index<1>, Text{std::move(text)}));
}
ClientDbError ClientDbError::json(std::string text) {
  return ClientDbError(Detail(std::in_place_index<2>, Text{std::move(text)}));
}
ClientDbError ClientDbError::validation(std::string text) {
  return ClientDbError(Detail(std::in_place_index<3>, Text{std::move(text)}));
}

// The reference points into this error and is valid only as long as the error lives and is not
// changed.
const std::string& ClientDbError::text() const {
  if (const SqliteError* error = sqlite_error()) return error->message;
  return std::visit(
      [](const auto& d) -> const std::string& {
        // The lambda must compile for SqliteError as well, hence the branch on message, although
        // that case has already returned above. The explicit return type keeps it from returning a
        // copy.
        if constexpr (std::is_same_v<std::decay_t<decltype(d)>, Text>) {
          return d.value;
        } else {
          return d.message;
        }
      },
      detail_);
}

std::string to_string(const ClientDbError& error) {
  switch (error.kind()) {
    case ClientDbError::Kind::Sqlite: return "sqlite error: " + error.text();
    case ClientDbError::Kind::Migration: return "migration error: " + error.text();
    case ClientDbError::Kind::Json: return "json (de)serialization error: " + error.text();
    case ClientDbError::Kind::Validation: return "validation error: " + error.text();
  }
  return "validation error: " + error.text();
}

// Validation text is quoted, while migration and json text goes in bare: Validation("bad") but
// Json(bad). The multiline form indents the content by four spaces and adds a trailing comma.
std::string debug_string(const ClientDbError& error, bool multiline) {
  std::string content;
  if (const SqliteError* e = error.sqlite_error()) {
    content = fmt::format("SqliteError {{ code: {}, extended_code: {}, message: {} }}", e->code,
                          e->extended_code, quoted_text(e->message));
  } else if (error.kind() == ClientDbError::Kind::Validation) {
    content = quoted_text(error.text());
  } else {
    content = error.text();
  }
  if (multiline) return fmt::format("{}(\n    {},\n)", kind_name(error.kind()), content);
  return fmt::format("{}({})", kind_name(error.kind()), content);
}

}  // namespace qel_exec_core::db
