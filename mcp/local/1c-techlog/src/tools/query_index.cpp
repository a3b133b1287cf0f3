/*
 * Opens the index read-only, runs parameterised statements on it and turns each database failure
 * into a reply for the caller. A query tool first gets its connection from open_index, which
 * checks that the file and the techlog_events table exist, then passes it to run_query or to the
 * helpers built on it. Failures of statements go through query_error with a dotted stage name,
 * which both labels the reply and picks the advice in it. The code keeps no state between calls;
 * the connection belongs to the caller.
 */
#include "tools/query_index.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "indexer/schema.hpp"

namespace qel_techlog_server::tools::query {
namespace {

using jsonrpc::Value;

// The first open counts as an attempt, so at most four retries follow, after 50, 100, 200 and 400
// ms: a call sleeps 750 ms at most before it reports the failure.
constexpr unsigned open_attempts = 5;
constexpr std::chrono::milliseconds first_wait{50};

// The error carries only a text, so the kind of failure is told by case-sensitive fragments of the
// message. An error with none of them ends the retries at once.
bool worth_retrying(std::string_view error) {
  for (std::string_view marker :
       {"Cannot open file", "already open", "Could not set lock"}) {
    if (error.find(marker) != std::string_view::npos)
      return true;
  }
  return false;
}

// Cuts the stage at its first dot, so "fetch_events.rows.query" is looked up as "fetch_events"; a
// stage without a dot is taken whole. A stage that is renamed at its caller must be renamed here
// too, or it falls to the general advice at the end.
std::string_view hint(std::string_view stage) {
  const auto first = stage.substr(0, stage.find('.'));
  if (first == "around")
    return "уменьшите окно (window_seconds) или отберите события "
           "(event_filter)";
  if (first == "aggregate")
    return "сузьте период (from, to) или отберите процессы (process_filter)";
  if (first == "operations")
    return "сузьте период (from, to) или отберите базы (infobases)";
  if (first == "fetch_events" || first == "count_matches") {
    return "сузьте период (from, to) или добавьте отбор (event_type, "
           "process_name, session_id)";
  }
  return "сузьте период (from, to)";
}

} // namespace

// The reason tells a missing file from a missing table in the details; the message is the same, as
// the remedy is.
RpcError index_not_built(std::string_view path, std::string_view reason) {
  return jsonrpc::invalid_params(
             "QEL_E_INDEX_NOT_BUILT",
             fmt::format(
                 "Индекс ТЖ ещё не построен (`{}`). Сначала запустите tool "
                 "`index_techlog`, дождитесь `state=done` через "
                 "`qel/job_status`, "
                 "затем повторите запрос.",
                 path))
      .with_details(Value{{"path", path}, {"reason", reason}});
}

RpcError query_error(std::string_view stage, const DbError &error) {
  // Running out of memory is reported as invalid parameters, because a narrower request can
  // succeed; every other database error becomes an internal error.
  if (error.message.find("Out of Memory Error") != std::string::npos) {
    return jsonrpc::invalid_params(
               "QEL_E_INDEX_WINDOW_TOO_LARGE",
               fmt::format("Окно запроса к индексу техжурнала слишком большое "
                           "для предела памяти — {}.",
                           hint(stage)))
        .with_details(Value{{"stage", stage}, {"duckdb_error", error.message}});
  }
  return jsonrpc::internal_error(fmt::format(
      "Ошибка запроса к индексу ТЖ ({}): {}", stage, error.message));
}

std::expected<Connection, RpcError>
open_index(const indexer::IndexContext &context,
           const server::ServerConfig &config) {
  const auto &path = config.index_db_path;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A path whose status can't be read gets the same reply as an absent file.
  if (ec || !std::filesystem::exists(status))
    return std::unexpected(index_not_built(path, "file_missing"));

  const bool heavy = config.workload == main::Workload::Conversation;
  auto wait = first_wait;
  auto connection = indexer::schema::open_db(context, path, heavy, "READ_ONLY");
  for (unsigned attempt = 1; !connection && attempt < open_attempts &&
                             worth_retrying(connection.error().message);
       ++attempt) {
    context.sleep(wait);
    wait *= 2;
    connection = indexer::schema::open_db(context, path, heavy, "READ_ONLY");
  }
  if (!connection) {
    const auto &error = connection.error().message;
    // Reached only when the retries are used up or the error wasn't worth one. A lock gets its own
    // code, so that the caller knows to repeat the call later.
    if (indexer::schema::is_lock_error(error)) {
      return std::unexpected(
          jsonrpc::invalid_params("QEL_E_INDEX_BUSY",
                                   "Индекс техжурнала сейчас дописывается, "
                                   "повторите запрос через несколько минут.")
              .with_details(Value{{"path", path},
                                  {"reason", "busy"},
                                  {"duckdb_error", error}}));
    }
    return std::unexpected(
        jsonrpc::invalid_params(
            "QEL_E_INDEX_OPEN",
            fmt::format("Не удалось открыть индекс {}: {}", path, error))
            .with_details(Value{{"path", path}, {"duckdb_error", error}}));
  }

  auto columns = indexer::schema::table_columns(*connection, "techlog_events");
  if (!columns) {
    return std::unexpected(jsonrpc::invalid_params(
        "QEL_E_INDEX_OPEN",
        fmt::format("Не удалось проверить схему индекса {}: {}", path,
                    columns.error().message)));
  }
  // Two levels are tested: the outer one says whether the schema could be read, the inner one
  // whether the table exists.
  if (!*columns)
    return std::unexpected(index_not_built(path, "table_missing"));
  return std::move(*connection);
}

std::expected<Result, RpcError> run_query(Connection &connection,
                                          std::string_view stage,
                                          std::string_view sql,
                                          const std::vector<Param> &params) {
  auto statement = connection.prepare(sql);
  if (!statement)
    return std::unexpected(
        query_error(fmt::format("{}.prepare", stage), statement.error()));
  const auto query_stage = fmt::format("{}.query", stage);
  // Parameters are numbered from 1, so params[0] fills the first "?"; the order of the vector must
  // follow the order of the marks in the SQL.
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto bound = std::visit(
        [&](const auto &value) { return statement->bind(i + 1, value); },
        params[i]);
    if (!bound)
      return std::unexpected(query_error(query_stage, bound.error()));
  }
  auto result = statement->execute();
  if (!result)
    return std::unexpected(query_error(query_stage, result.error()));
  return std::move(*result);
}

// The returned expected tests true even when the columns are absent; the answer is the bool inside
// it.
std::expected<bool, RpcError> has_id_columns(Connection &connection, std::string_view stage) {
  auto present = indexer::schema::has_id_columns(connection);
  if (!present)
    return std::unexpected(query_error(stage, present.error()));
  return *present;
}

// An empty clause leaves the statement without a condition, and the whole table is counted.
std::expected<std::uint64_t, RpcError> count_events(Connection &connection,
                                                    std::string_view stage,
                                                    const Filter &filter) {
  auto result = run_query(
      connection, stage, "SELECT COUNT(*) FROM techlog_events " + filter.clause,
      filter.params);
  if (!result)
    return std::unexpected(std::move(result.error()));
  const auto count =
      result->row_count() == 0 ? std::nullopt : result->int64(0, 0);
  if (!count) {
    return std::unexpected(
        query_error(fmt::format("{}.query", stage),
                    DbError{"the count query gave no value"}));
  }
  // Without the clamp a negative count would wrap in the cast: -1 would become
  // 18446744073709551615.
  return *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
}

} // namespace qel_techlog_server::tools::query
