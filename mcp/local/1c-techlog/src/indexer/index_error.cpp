/*
 * Builds one diagnostic line from an index failure, choosing the wording by its kind and adding
 * the path where the kind has one.
 */
#include "indexer/index_error.hpp"

#include <fmt/format.h>

namespace qel_techlog_server::indexer::index_error {

std::string IndexError::to_string() const {
  const auto where = path.string();
  switch (kind) {
    case Kind::CreateDir: return fmt::format("failed to create index directory {}: {}", where, error);
    case Kind::Open: return fmt::format("failed to open DuckDB at {}: {}", where, error);
    case Kind::Locked: return fmt::format("index is held by readers at {}: {}", where, error);
    // Schema, write and query errors are built by helpers that leave the path empty, so their
    // texts omit it.
    case Kind::Schema: return fmt::format("failed to apply schema: {}", error);
    case Kind::FloorRead: return fmt::format("clear floor {} not read: {}", where, error);
    case Kind::Write: return fmt::format("failed to write event: {}", error);
    case Kind::Query: return fmt::format("failed to query index: {}", error);
  }
  // Reached only for a value outside the enumerators, which all return above.
  return error;
}

}  // namespace qel_techlog_server::indexer::index_error
