#include "qel_exec_core/db/dbms_kind.hpp"

#include <string>

#include "qel_base/unicode.hpp"

namespace qel_exec_core::db {

std::string_view debug_name(DbmsKind kind) { return kind == DbmsKind::Postgres ? "Postgres" : "Mssql"; }

std::optional<DbmsKind> dbms_kind_from_text(std::string_view text) {
  const std::string lower = qel_base::unicode::to_lower(qel_base::unicode::trim(text));
  const auto holds = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  // The first test that holds decides: "PostgreSQL on Microsoft Azure" is PostgreSQL.
  if (holds("postgre") || lower == "pg") return DbmsKind::Postgres;
  if (holds("mssql") || holds("sql server") || holds("microsoft")) return DbmsKind::Mssql;
  return std::nullopt;
}

}  // namespace qel_exec_core::db
