/*
 * Samples the active client sessions of a PostgreSQL server through libpq's non-blocking calls.
 * PgConnector drives the connection to completion and hands it to a PgPoller, which builds a new
 * Exchange for each statement. Exchange sends, flushes and reads under one deadline, and its
 * results are decoded into ActivityRow values that reduce_activity sums by category and by
 * database. Waiting on the socket is left to the DbRuntime, which connector and poller share.
 */
#include "qel_exec_history/collector/db/pg.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_exec_history::collector::db::pg {

// Rows come already grouped, so one row may stand for many sessions. decode reads the four columns
// by position, and the casts settle the text that read_i64 and read_double have to parse. COALESCE
// covers a group in which every state_change is NULL.
const std::string_view kActivityStatement =
    "SELECT wait_event_type,\n"
    "       datname,\n"
    "       COUNT(*)::bigint AS n,\n"
    "       COALESCE(SUM(EXTRACT(EPOCH FROM (now() - state_change)) * 1000), 0)::double precision AS ms\n"
    "FROM pg_stat_activity\n"
    "WHERE backend_type = 'client backend'\n"
    "  AND state = 'active'\n"
    "  AND pid <> pg_backend_pid()\n"
    "GROUP BY wait_event_type, datname";

namespace {

using Clock = std::chrono::steady_clock;

// The whole text must be a number: "12.5x" is refused, and so are NaN and the infinities, which
// would spoil every sum they enter. from_chars does not depend on the locale, so the decimal point
// is always a dot.
std::optional<double> read_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_i64(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers trailing characters as well as a number too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A NULL wait type means the backend is not waiting, so it counts as cpu. The names are compared
// whole: LWLock is not Lock and falls under other.
WaitCategory category_of(const std::optional<std::string_view>& wait_event_type) {
  if (!wait_event_type) return WaitCategory::cpu;
  if (*wait_event_type == "IO") return WaitCategory::io;
  if (*wait_event_type == "Lock") return WaitCategory::lock;
  return WaitCategory::other;
}

// libpq ends its messages with a line break, hence the trim. The fallback is used for a null
// client or an empty message.
std::string client_text(const PGconn* client, std::string_view fallback) {
  std::string text = client ? PQerrorMessage(client) : "";
  text = std::string(qel_base::unicode::trim(text));
  return text.empty() ? std::string(fallback) : text;
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The views made here point into the PGresult and are valid only while it lives; decode_row copies
// what it keeps.
void decode(const PGresult* result, std::vector<ActivityRow>& rows) {
  if (PQnfields(result) < 4) return;
  const auto cell = [&](int row, int column) -> std::optional<std::string_view> {
    // PQgetvalue gives an empty string for NULL, so NULL has to be asked for separately or it
    // would pass for an empty wait type.
    if (PQgetisnull(result, row, column)) return std::nullopt;
    return std::string_view(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
  };
  for (int row = 0; row < PQntuples(result); ++row) {
    const auto n = cell(row, 2);
    const auto ms = cell(row, 3);
    if (!n || !ms) continue;
    if (auto decoded = decode_row(cell(row, 0), cell(row, 1), *n, *ms)) rows.push_back(std::move(*decoded));
  }
}

// Drives one statement on the session: send, flush, then read until the
// last result, waiting on the runtime under one deadline.
class Exchange {
 public:
  // The deadline is fixed at construction, so sending and reading share one time budget and an
  // Exchange should serve a single statement.
  Exchange(PGconn* client, DbRuntime& runtime, std::chrono::nanoseconds timeout)
      : client_(client), runtime_(runtime), timeout_(timeout), deadline_(Clock::now() + timeout) {}

  DbResult<std::vector<Result>> run(std::string_view statement) {
    if (PQstatus(client_) != CONNECTION_OK) return std::unexpected(DbError::query("connection closed by server"));
    // A session the server ended while idle shows up as readable input.
    if (PQconsumeInput(client_) == 0 || PQstatus(client_) != CONNECTION_OK) return closed();
    // PQsendQueryParams accepts one statement per call, even with no parameters. The last 0 asks
    // for results as text, which the number parsers need.
    if (PQsendQueryParams(client_, std::string(statement).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
      return closed();
    }
    for (;;) {
      // On a non-blocking connection part of the statement may stay in libpq's buffer. PQflush
      // gives 1 while something is left, 0 when all is sent and -1 on failure.
      const int pending = PQflush(client_);
      if (pending == 0) break;
      if (pending < 0) return closed();
      if (auto ready = wait(DbRuntime::Direction::Write); !ready) return std::unexpected(ready.error());
    }
    return read();
  }

 private:
  std::unexpected<DbError> closed() const { return std::unexpected(DbError::query(client_text(client_, "connection closed by server"))); }

  DbResult<void> wait(DbRuntime::Direction direction) {
    // The socket is asked for at each wait and the deadline is absolute, so repeated waits do not
    // extend the total time.
    switch (runtime_.wait(PQsocket(client_), direction, deadline_)) {
      case DbRuntime::Wait::Ready: return {};
      case DbRuntime::Wait::Elapsed: return std::unexpected(DbError::timeout(timeout_ms(timeout_)));
      case DbRuntime::Wait::Failed: break;
    }
    return closed();
  }

  // Collects results until PQgetResult gives null, which libpq requires before the next statement
  // can be sent. A failed result is therefore remembered while the rest is still drained, and only
  // then returned.
  DbResult<std::vector<Result>> read() {
    std::vector<Result> results;
    std::optional<DbError> failed;
    for (;;) {
      // While PQisBusy gives 0, PQgetResult will not block.
      while (PQisBusy(client_) == 0) {
        Result result(PQgetResult(client_));
        if (!result) {
          if (failed) return std::unexpected(*failed);
          return results;
        }
        // Only results with rows count as success, so a statement that returns none, such as SET,
        // ends as an error.
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
          const std::string_view text = qel_base::unicode::trim(PQresultErrorMessage(result.get()));
          // The view points into the result, which is freed at the end of this pass, so the text
          // is copied into the error here.
          failed = DbError::query(text.empty() ? client_text(client_, "query failed") : std::string(text));
          continue;
        }
        results.push_back(std::move(result));
      }
      if (auto ready = wait(DbRuntime::Direction::Read); !ready) return std::unexpected(ready.error());
      // Moves the arrived bytes into libpq's buffer; without it PQisBusy would not change and the
      // socket would stay readable.
      if (PQconsumeInput(client_) == 0) return closed();
    }
  }

  PGconn* client_;
  DbRuntime& runtime_;
  std::chrono::nanoseconds timeout_;
  Clock::time_point deadline_;
};

}  // namespace

// Gives no row when either number cannot be parsed. With Lock, "app", "3" and "4500.5" the row has
// 3 sessions, 4500.5 ms, category lock, 3 blocked and database "app".
std::optional<ActivityRow> decode_row(std::optional<std::string_view> wait_event_type,
                                      std::optional<std::string_view> datname, std::string_view n, std::string_view ms) {
  const auto count = read_i64(n);
  const auto wait = read_double(ms);
  if (!count || !wait) return std::nullopt;
  ActivityRow row;
  row.sessions = static_cast<double>(*count);
  row.wait_ms = *wait;
  row.category = category_of(wait_event_type);
  // Blocked sessions are derived from the category: all sessions of a Lock row, none of any other.
  row.blocked = row.category == WaitCategory::lock ? row.sessions : 0.0;
  // A NULL or badly encoded name leaves the database empty. reduce_activity then counts the row by
  // category only.
  if (datname && qel_base::unicode::is_valid_utf8(*datname)) row.database = std::string(*datname);
  return row;
}

DbPollOutput reduce_activity(std::span<const ActivityRow> rows) {
  DbPollOutput output;
  output.by_category.reserve(kWaitCategories.size());
  for (const auto& row : rows) {
    add_to_category(output.by_category, CategoryGroup{row.sessions, row.wait_ms, row.blocked, row.category});
  }
  for (const auto& row : rows) {
    if (!row.database.empty()) add_to_database(output.by_database, row.database, row.sessions, row.blocked);
  }
  sort_groups(output.by_database);
  return output;
}

// Sole owner of the connection. Copying is forbidden because two owners would both call PQfinish
// on it.
struct PgPoller::Client {
  explicit Client(PGconn* c) : conn(c) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { PQfinish(conn); }
  PGconn* conn;
};

PgPoller::PgPoller(std::unique_ptr<Client> client, std::chrono::nanoseconds timeout, std::shared_ptr<DbRuntime> runtime)
    : client_(std::move(client)), timeout_(timeout), runtime_(std::move(runtime)) {}
// Defined here, where Client is complete, because destroying the unique_ptr needs the full type.
PgPoller::~PgPoller() = default;

DbResult<DbPollOutput> PgPoller::poll_activity() {
  auto results = Exchange(client_->conn, *runtime_, timeout_).run(kActivityStatement);
  if (!results) return std::unexpected(results.error());
  std::vector<ActivityRow> rows;
  for (const auto& result : *results) decode(result.get(), rows);
  return reduce_activity(rows);
}

// Runs any statement that returns rows and gives the number of rows over all its results.
DbResult<std::size_t> PgPoller::round_trip(std::string_view statement) {
  auto results = Exchange(client_->conn, *runtime_, timeout_).run(statement);
  if (!results) return std::unexpected(results.error());
  std::size_t rows = 0;
  for (const auto& result : *results) rows += static_cast<std::size_t>(PQntuples(result.get()));
  return rows;
}

// Gives the first entry with that keyword, or null. The pointer leads into entries and lasts only
// until they change.
const std::string* ConnectParams::find(std::string_view keyword) const {
  for (const auto& [key, value] : entries) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

ConnectParams connect_params(const DbConnectSettings& settings) {
  const std::uint64_t ms = timeout_ms(settings.timeout);
  // libpq counts its per-attempt limit in whole seconds; the overall limit
  // of the connect loop is the exact one.
  const std::uint64_t seconds = std::max<std::uint64_t>(1, (ms + 999) / 1000);
  ConnectParams params;
  params.entries = {
      {"host", settings.host},
      {"port", std::to_string(settings.port)},
      {"dbname", settings.database},
  };
  // Without a user or password the keyword is left out, and libpq falls back to its own defaults.
  if (settings.user) params.entries.emplace_back("user", *settings.user);
  if (settings.password) params.entries.emplace_back("password", *settings.password);
  params.entries.emplace_back("application_name", "qel-collector");
  params.entries.emplace_back("connect_timeout", std::to_string(seconds));
  // Sessions start with read-only transactions, and the server itself cancels a statement that
  // runs past the timeout.
  params.entries.emplace_back("options", fmt::format("-c default_transaction_read_only=on -c statement_timeout={}", ms));
  params.entries.emplace_back("client_encoding", "UTF8");
  // TLS when the server offers it, so that a password is not sent in the
  // clear to a server that can encrypt.
  params.entries.emplace_back("sslmode", "prefer");
  return params;
}

DbResult<std::unique_ptr<DbPoller>> PgConnector::connect() {
  if (!settings_.runtime) {
    auto runtime = DbRuntime::create();
    if (!runtime) return std::unexpected(DbError::runtime(runtime.error()));
    settings_.runtime = std::move(*runtime);
  }
  // One deadline for the whole connect, however many addresses libpq tries.
  const auto deadline = Clock::now() + settings_.timeout;
  const ConnectParams params = connect_params(settings_);
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  // The arrays hold pointers into params, so params must outlive the start call and its entries
  // must not change before it.
  for (const auto& [key, value] : params.entries) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  // libpq finds the end of both arrays by a null keyword.
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  // The final 0 turns off dbname expansion, so a database name with an equals sign in it stays a
  // plain name and is not read as a connection string.
  PGconn* started = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (started == nullptr) return std::unexpected(DbError::connect("out of memory"));
  // Ownership is taken before the first status check, so each early return below closes the
  // connection.
  auto client = std::make_unique<PgPoller::Client>(started);
  PGconn* conn = client->conn;
  if (PQstatus(conn) == CONNECTION_BAD) return std::unexpected(DbError::connect(client_text(conn, "connect failed")));
  for (;;) {
    const auto step = PQconnectPoll(conn);
    if (step == PGRES_POLLING_OK) break;
    if (step == PGRES_POLLING_FAILED) return std::unexpected(DbError::connect(client_text(conn, "connect failed")));
    const auto direction = step == PGRES_POLLING_WRITING ? DbRuntime::Direction::Write : DbRuntime::Direction::Read;
    // The socket may change while libpq tries the addresses in turn.
    const auto waited = settings_.runtime->wait(PQsocket(conn), direction, deadline);
    if (waited == DbRuntime::Wait::Elapsed) return std::unexpected(DbError::timeout(timeout_ms(settings_.timeout)));
  }
  // Without this a send could block inside libpq, beyond the reach of the deadline in Exchange.
  if (PQsetnonblocking(conn, 1) != 0) return std::unexpected(DbError::connect(client_text(conn, "connect failed")));
  return std::make_unique<PgPoller>(std::move(client), settings_.timeout, settings_.runtime);
}

}  // namespace qel_exec_history::collector::db::pg
