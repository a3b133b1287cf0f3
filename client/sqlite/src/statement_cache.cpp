/*
 * Keeps prepared statements in a list ordered by last use and runs one-call reads and writes
 * through them. Each helper gets a statement by its text, rebinds it, which demands the exact
 * parameter count, steps it and leaves it reset for the next user. A returned pointer stays good
 * while its entry is in the list, so it must not be held across later gets that could drop it.
 */
#include "qel_sqlite/statement_cache.hpp"

namespace qel_sqlite {

Result<Statement*> StatementCache::get(std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      // Splicing relinks the node without moving the statement, so pointers handed out earlier
      // still hold.
      entries_.splice(entries_.begin(), entries_, it);
      entries_.front().second.reset();
      return &entries_.front().second;
    }
  }
  // Prepared before anything is dropped, so a text that fails to compile costs no entry.
  auto statement = Statement::prepare(connection_, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (entries_.size() >= kCapacity) entries_.pop_back();
  entries_.emplace_front(std::string(sql), std::move(*statement));
  return &entries_.front().second;
}

namespace {

// The reader must return a value that owns its data, as the reset ends the row. Without a row the
// value-initialized result, an empty optional, is returned.
template <class Read>
auto first_column(StatementCache& cache, std::string_view sql, std::initializer_list<Param> params, Read read)
    -> Result<decltype(read(std::declval<Statement&>()))> {
  auto statement = cache.get(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  decltype(read(std::declval<Statement&>())) value{};
  if (*row) value = read(**statement);
  (*statement)->reset();
  return value;
}

}  // namespace

Result<std::optional<std::int64_t>> cached_int(StatementCache& cache, std::string_view sql, std::initializer_list<Param> params) {
  return first_column(cache, sql, params, [](Statement& s) { return s.column_optional_int(0); });
}

Result<std::optional<std::string>> cached_text(StatementCache& cache, std::string_view sql, std::initializer_list<Param> params) {
  return first_column(cache, sql, params, [](Statement& s) { return s.column_optional_text(0); });
}

Result<std::int64_t> cached_run(StatementCache& cache, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = cache.get(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  if (auto ran = (*statement)->run(); !ran) return std::unexpected(std::move(ran.error()));
  // Read right after the run, before another statement on the connection changes the count.
  return changed_rows((*statement)->connection());
}

}  // namespace qel_sqlite
