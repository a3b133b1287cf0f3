// Prepared statements kept per connection for statements run again and
// again, with one-call reads through them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qel_sqlite/statement.hpp"

namespace qel_sqlite {

// Up to 16 prepared statements, the least recently used one dropped first.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;
  explicit StatementCache(sqlite3* connection) : connection_(connection) {}
  // A ready statement for the text, reset by its last user.
  Result<Statement*> get(std::string_view sql);
  void clear() { entries_.clear(); }
  sqlite3* connection() const { return connection_; }

 private:
  sqlite3* connection_;
  std::list<std::pair<std::string, Statement>> entries_;
};

// The first column of the first row as an integer, none for no row or NULL;
// the statement is reset afterwards.
Result<std::optional<std::int64_t>> cached_int(StatementCache& cache, std::string_view sql,
                                               std::initializer_list<Param> params = {});
// The first column of the first row as a text.
Result<std::optional<std::string>> cached_text(StatementCache& cache, std::string_view sql,
                                               std::initializer_list<Param> params = {});
// A statement without rows; the changed-row count.
Result<std::int64_t> cached_run(StatementCache& cache, std::string_view sql, std::initializer_list<Param> params = {});

}  // namespace qel_sqlite
