// The two DBMS the program supports, recognised from the free text that the
// profile, the auto-detection or the user gives for the DBMS.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_exec_core::db {

enum class DbmsKind : std::uint8_t { Postgres, Mssql };

// "Postgres", "Mssql".
std::string_view debug_name(DbmsKind kind);

// Trimmed and lower-cased first; PostgreSQL when the text holds "postgre" or
// is "pg", else SQL Server when it holds "mssql", "sql server" or
// "microsoft"; none otherwise.
std::optional<DbmsKind> dbms_kind_from_text(std::string_view text);

}  // namespace qel_exec_core::db
