/*
 * Looks up the newest thinned hour in the index and, if the request's window starts before that
 * hour ends, writes two warning fields into the caller's answer. Leaving without them counts as
 * success; only a failed schema check or query is an error.
 */
#include "tools/query_thinned.hpp"

#include <fmt/format.h>

#include "indexer/schema.hpp"

namespace qel_techlog_server::tools::query {

std::expected<void, RpcError> thinned_note(Connection &connection,
                                           std::optional<QueryTime> lower,
                                           Value &answer) {
  auto table = indexer::schema::table_columns(connection, "techlog_thinned_hours");
  if (!table)
    return std::unexpected(query_error("thinned.schema", table.error()));
  // An index that has no such table gets no note, and the query below would fail on it.
  if (!*table)
    return {};

  auto latest = connection.query("SELECT MAX(hour) FROM techlog_thinned_hours");
  if (!latest)
    return std::unexpected(query_error("thinned.query", latest.error()));
  // MAX over an empty table still gives one row, holding NULL, so the missing value has to be
  // tested.
  const auto hour = latest->timestamp(0, 0);
  if (!hour)
    return {};

  // The stored value is the start of an hour, so the boundary lies one hour later: a latest hour
  // of 13:00 gives 14:00. A window from 14:00 gets no note, one from 13:30 does.
  const QueryTime before{std::chrono::microseconds{hour->micros} +
                         std::chrono::hours{1}};
  if (lower && *lower >= before)
    return {};
  answer["thinned_before"] = format_time(before, true, 'T');
  answer["thinned_note"] =
      fmt::format("До {} хранится только важное (ошибки, взаимоблокировки, "
                  "ожидания блокировок, события дольше 1 с) — счёт и "
                  "перцентили по этим часам неполные.",
                  format_time(before, false, ' '));
  return {};
}

} // namespace qel_techlog_server::tools::query
