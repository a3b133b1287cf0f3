// A stored mapping of many pairs, filled by SQLite itself: `columns` selects,
// for each row number `i`, the pair's pseudonym, real value, category and
// source, in that order.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qel_exec_core/db/statement.hpp"

namespace qel_bench {

inline void fill_mapping(sqlite3* connection, std::size_t rows, std::string_view columns) {
  const std::string sql = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO mapping_aliases (pseudonym, real_value, category, source, real_value_hash, first_seen_at, "
      "last_used_at) SELECT {}, printf('%064x', i), '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n",
      rows, columns);
  if (!qel_exec_core::db::execute(connection, sql)) throw std::runtime_error("mapping fill");
}

}  // namespace qel_bench
