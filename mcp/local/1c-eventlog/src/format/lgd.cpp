/*
 * Reads an event log kept in an SQLite database. `read_lgd` opens it read-only, loads the code
 * tables, finds the date bounds and then streams matching rows, newest first, to a consumer.
 * Filters by name are first resolved to codes through the dictionary, so the dictionary must be
 * loaded before the query is built. `Conditions` holds one WHERE clause with its values, which
 * both the row query and the total count use. The SQL conditions must accept the same rows that
 * `convert_row` would read as matching, so the two sides change together.
 */
#include "format/lgd.hpp"

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "format/lgd_statement.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgd {

namespace {

constexpr std::int64_t kUnixEpochTick = 621'355'968'000'000;  // 0001-01-01 -> 1970-01-01
// One tick is 100 microseconds: 10,000 make a second and each holds 100,000 nanoseconds. The epoch
// constant is 62,135,596,800 seconds times 10,000.
constexpr std::int64_t kTicksPerSecond = 10'000;
constexpr std::int64_t kNanosPerTick = 100'000;
// The range of a naive date-time: years -262144 to +262143.
constexpr std::int32_t kMinYear = -262'144;
constexpr std::int32_t kMaxYear = 262'143;

__extension__ using Wide = __int128;  // tick arithmetic saturates instead of overflowing

// NULL, zero and negative codes all become 0. `code_condition` repeats this rule in SQL, so a
// change here needs the same change there.
std::uint64_t normalise(std::optional<std::int64_t> code) { return code && *code > 0 ? static_cast<std::uint64_t>(*code) : 0; }

LgdError tick_error(std::int64_t tick) {
  LgdError error;
  error.kind = LgdError::Kind::InvalidDateTick;
  error.tick = tick;
  return error;
}

// Clamps to the 64-bit limits, so a bound too large for a tick still compares correctly as the
// furthest possible one.
std::int64_t saturate(Wide value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Ticks up to the whole second only; the callers add the fraction, rounded up or down. The product
// is formed in 128 bits so that extreme seconds cannot overflow before `saturate` sees them.
Wide whole_ticks(const NaiveDateTime& value) {
  return static_cast<Wide>(value.seconds) * kTicksPerSecond + kUnixEpochTick;
}

// The codes as the platform writes them: 0 a transaction not finished, 1
// committed, 2 rolled back, 3 no transaction.
TransactionStatus transaction_status(std::optional<std::int64_t> code) {
  // A missing code and an unknown one both read as NotApplicable, so neither makes the row fail.
  if (!code) return TransactionStatus::NotApplicable;
  switch (*code) {
    case 0: return TransactionStatus::Unfinished;
    case 1: return TransactionStatus::Committed;
    case 2: return TransactionStatus::RolledBack;
    default: return TransactionStatus::NotApplicable;
  }
}

// The severities as the platform writes them: 0 note, 1 information,
// 2 warning, 3 error.
constexpr std::int64_t kNoteCode = 0;
constexpr std::int64_t kWarningCode = 2;
constexpr std::int64_t kErrorCode = 3;

// NULL is taken as 1, and any code other than 0, 2 and 3 also reads as Information.
// `level_condition` mirrors this by selecting Information as everything outside those three codes.
LogLevel log_level(std::optional<std::int64_t> code) {
  switch (code.value_or(1)) {
    case kNoteCode: return LogLevel::Note;
    case kWarningCode: return LogLevel::Warning;
    case kErrorCode: return LogLevel::Error;
    default: return LogLevel::Information;
  }
}

std::int64_t severity_code(LogLevel level) {
  switch (level) {
    case LogLevel::Note: return kNoteCode;
    case LogLevel::Warning: return kWarningCode;
    case LogLevel::Error: return kErrorCode;
    case LogLevel::Information: break;
  }
  return 1;
}

// Names read from the database: an empty name counts as none.
std::optional<std::string> non_empty(const std::map<std::uint64_t, std::string>& map, std::uint64_t code) {
  const auto found = map.find(code);
  if (found == map.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// One below the 64-bit maximum, so that adding the extra row in `build_event_query` still fits a
// signed parameter.
constexpr std::uint64_t kMaxRows = std::numeric_limits<std::int64_t>::max() - 1;

// `convert_row` reads these columns by position: 0 is the date, 8 to 11 are texts and the rest are
// integer codes. Adding or moving a column means changing the indexes there.
constexpr std::string_view kSelectEvents =
    "SELECT date, transactionStatus, userCode, computerCode, appCode, connectID, eventCode, severity, comment, "
    "metadataCodes, data, dataPresentation, workServerCode, primaryPortCode, secondaryPortCode, session "
    "FROM EventLog";

// The conditions are fixed texts; every value is a bound parameter.
using Parameter = std::variant<std::int64_t, std::string>;

// The values stand in the order of the `?` marks in `sql`, because they are bound by position.
struct EventQuery {
  std::string sql;
  std::vector<Parameter> parameters;
};

// The WHERE clause of a query with its values, shared by the read and the count.
struct Conditions {
  std::string where;
  std::vector<Parameter> parameters;
  // A narrowing by names found no code: no row can pass.
  bool none = false;
};

// A JSON array of the codes, for `IN (SELECT value FROM json_each(?))`.
std::string codes_json(const std::vector<std::uint64_t>& codes) {
  return "[" + fmt::format("{}", fmt::join(codes, ",")) + "]";
}

// Rows whose code column names one of `codes`; NULL and negative codes read
// as code 0. One code, the usual answer of a whole name, is a plain equality,
// which SQLite tests faster than a list.
std::string code_condition(std::string_view column, const std::vector<std::uint64_t>& codes,
                           std::vector<Parameter>& parameters) {
  std::string condition;
  // A list of any length is bound as a single JSON parameter, so the number of `?` marks does not
  // depend on how many codes a name matched.
  if (codes.size() == 1) {
    parameters.emplace_back(static_cast<std::int64_t>(codes.front()));
    condition = fmt::format("{} = ?", column);
  } else {
    parameters.emplace_back(codes_json(codes));
    condition = fmt::format("{} IN (SELECT value FROM json_each(?))", column);
  }
  // The codes arrive in ascending order from `codes_where`, so 0 can only be at the front. For the
  // codes 0 and 5 the list test is joined by `IS NULL` and `< 0`, since `normalise` reads such
  // rows as code 0.
  if (!codes.empty() && codes.front() == 0) {
    condition = fmt::format("({0} OR {1} IS NULL OR {1} < 0)", condition, column);
  }
  return condition;
}

// Joins the levels with OR inside parentheses, so that the AND between conditions cannot split
// them. Error and Information give `(severity = ? OR severity IS NULL OR severity NOT IN (?, ?,
// ?))` with the values 3, 0, 2, 3. An empty list gives `0`, which is false for every row.
std::string level_condition(const std::vector<LogLevel>& levels, std::vector<Parameter>& parameters) {
  std::vector<std::string> any;
  for (LogLevel level : levels) {
    if (level == LogLevel::Information) {
      // NULL needs its own test, because `NOT IN` on NULL yields NULL and would drop the row.
      any.emplace_back("severity IS NULL OR severity NOT IN (?, ?, ?)");
      parameters.insert(parameters.end(), {kNoteCode, kWarningCode, kErrorCode});
    } else {
      any.emplace_back("severity = ?");
      parameters.emplace_back(severity_code(level));
    }
  }
  return any.empty() ? "0" : "(" + fmt::format("{}", fmt::join(any, " OR ")) + ")";
}

// Gives an empty name as none, so a filter cannot select an entry whose name `non_empty` would
// withhold from the record.
std::optional<std::string_view> non_empty_name(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return name;
}

// The code of a row's metadata, as the reading takes it from metadataCodes:
// registered on the connection so that the query narrows by it.
void first_metadata_code_sql(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* text = sqlite3_value_type(values[0]) == SQLITE_TEXT ? sqlite3_value_text(values[0]) : nullptr;
  // The same parser serves `convert_row`, so the filter and the reading agree on a row's metadata.
  const auto code = text ? first_metadata_code(reinterpret_cast<const char*>(text)) : std::nullopt;
  if (code) {
    sqlite3_result_int64(context, static_cast<std::int64_t>(*code));
  } else {
    // A NULL result fails both the equality and the list test, so a row without a usable code is
    // filtered out.
    sqlite3_result_null(context);
  }
}

std::expected<void, LgdError> register_metadata_code(sqlite3* db) {
  // The name must match the one written in `build_conditions`. The deterministic flag promises
  // SQLite the same result for the same input, which holds because the parser depends on its text
  // alone.
  if (sqlite3_create_function_v2(db, "first_metadata_code", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 first_metadata_code_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(query_error(sqlite3_errmsg(db)));
  }
  return {};
}

// Each condition and its values are appended in the same step. That keeps the values in the order
// of the `?` marks, which the positional binding relies on.
Conditions build_conditions(const LgdQuery& query, const EventlogDictionary& d) {
  Conditions out;
  std::vector<std::string> conditions;
  if (query.from) {
    conditions.emplace_back("date >= ?");
    // Both bounds round inwards, so no row outside the asked interval slips in. With a fraction of
    // 150,000 nanoseconds, a lower bound goes up to 2 ticks and an upper bound goes down to 1.
    out.parameters.emplace_back(tick_at_or_after(*query.from));
  }
  if (query.to) {
    conditions.emplace_back("date <= ?");
    out.parameters.emplace_back(tick_at_or_before(*query.to));
  }
  if (query.log_levels) conditions.push_back(level_condition(*query.log_levels, out.parameters));
  const auto narrow = [&](std::string_view column, const std::vector<std::uint64_t>& codes) {
    // Stays set once any filter finds no code: the conditions are joined with AND, so one
    // impossible filter empties the whole result.
    out.none = out.none || codes.empty();
    conditions.push_back(code_condition(column, codes, out.parameters));
  };
  // User and metadata names go through `name_of_entry`, which keeps empty names, while the other
  // filters skip them. Event types match on a part of the name, the rest on the whole.
  if (query.user) narrow("userCode", codes_named(d.users, *query.user, name_of_entry));
  if (query.event_type) narrow("eventCode", codes_holding(d.events, *query.event_type, non_empty_name));
  if (query.computer) narrow("computerCode", codes_named(d.computers, *query.computer, non_empty_name));
  if (query.metadata) {
    auto codes = codes_named(d.metadata, *query.metadata, name_of_entry);
    // Leaving 0 in would also make `code_condition` add its NULL test and let in rows that have no
    // metadata.
    std::erase(codes, 0);  // a row's first metadata code is never 0
    narrow("first_metadata_code(metadataCodes)", codes);
  }
  if (!conditions.empty()) out.where = " WHERE " + fmt::format("{}", fmt::join(conditions, " AND "));
  return out;
}

EventQuery build_event_query(const LgdQuery& query, const Conditions& conditions) {
  EventQuery out{std::string(kSelectEvents) + conditions.where, conditions.parameters};
  // Newest first, along the server's index on date.
  out.sql += " ORDER BY date DESC, rowID DESC";
  if (query.limit) {
    // One row more than asked tells whether the consumer saw everything.
    out.sql += " LIMIT ?";
    // A limit of 100 binds 101. The value goes last because the LIMIT mark is the last one in the
    // text.
    out.parameters.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(*query.limit, kMaxRows) + 1));
  }
  return out;
}

// Carries no limit or ordering, so the count covers all rows that pass the conditions.
EventQuery build_count_query(const Conditions& conditions) {
  return {"SELECT count(*) FROM EventLog" + conditions.where, conditions.parameters};
}

}  // namespace

std::expected<EventlogDictionary, LgdError> read_dictionary(sqlite3* db) {
  EventlogDictionary d;
  std::expected<void, LgdError> step;
  // The chain stops at the first table that fails, and `step` then holds that table's error.
  if (!(step = read_entry_codes(db, "UserCodes", d.users)) ||
      !(step = read_name_codes(db, "ComputerCodes", d.computers)) ||
      !(step = read_name_codes(db, "AppCodes", d.applications)) ||
      !(step = read_name_codes(db, "EventCodes", d.events)) ||
      !(step = read_entry_codes(db, "MetadataCodes", d.metadata)) ||
      !(step = read_name_codes(db, "WorkServerCodes", d.worker_servers)) ||
      !(step = read_port_codes(db, "PrimaryPortCodes", d.ports)) ||
      !(step = read_port_codes(db, "SecondaryPortCodes", d.sync_ports))) {
    return std::unexpected(step.error());
  }
  return d;
}

namespace {

struct MetadataTexts {
  std::string name;
  std::string uuid;
};
using MetadataByCode = std::map<std::uint64_t, MetadataTexts>;

// The metadata entries with their uuids written out once per read rather than
// once per row.
MetadataByCode metadata_texts(const EventlogDictionary& d) {
  MetadataByCode texts;
  for (const auto& [code, entry] : d.metadata) texts.emplace(code, MetadataTexts{entry.name, entry.uuid.to_string()});
  return texts;
}

// The columns of kSelectEvents, in order.
std::expected<EventlogRecord, LgdError> convert_row(const Statement& row, const EventlogDictionary& d,
                                                    const MetadataByCode& metadata) {
  EventlogRecord r;
  // Indexed by column number; slot 0 and slots 8 to 11 stay empty because the date and the texts
  // are read separately.
  std::optional<std::int64_t> codes[16];
  for (int column = 1; column < 16; ++column) {
    if (column == 8 || column == 9 || column == 10 || column == 11) continue;  // texts
    auto value = row.optional_integer(column);
    if (!value) return std::unexpected(value.error());
    codes[column] = *value;
  }
  std::optional<std::string> texts[4];
  for (int i = 0; i < 4; ++i) {
    // Columns 8 to 11 land in slots 0 to 3: comment, metadata codes, data and data presentation.
    auto value = row.optional_text(8 + i);
    if (!value) return std::unexpected(value.error());
    texts[i] = std::move(*value);
  }
  auto date = row.integer(0);
  if (!date) return std::unexpected(date.error());
  auto datetime = tick_to_datetime(*date);
  // A date that cannot be represented fails the conversion, and `read_rows` then ends the whole
  // read with that error.
  if (!datetime) return std::unexpected(datetime.error());

  r.datetime = *datetime;
  r.transaction_status = transaction_status(codes[1]);
  r.user_id = normalise(codes[2]);
  // With no dictionary entry the name stays unset, but `user_id` still carries the code.
  if (const auto user = d.users.find(r.user_id); user != d.users.end()) r.user = user->second.name;
  r.computer = non_empty(d.computers, normalise(codes[3]));
  r.application = non_empty(d.applications, normalise(codes[4]));
  r.connection = normalise(codes[5]);
  r.event_type = non_empty(d.events, normalise(codes[6]));
  r.log_level = log_level(codes[7]);
  r.comment = std::move(texts[0]).value_or("");
  if (const auto code = texts[1] ? first_metadata_code(*texts[1]) : std::nullopt) {
    if (const auto found = metadata.find(*code); found != metadata.end()) {
      r.metadata = found->second.name;
      r.metadata_uuid = found->second.uuid;
    }
  }
  r.data = std::move(texts[2]).value_or("");
  r.data_presentation = std::move(texts[3]).value_or("");
  r.worker_server = non_empty(d.worker_servers, normalise(codes[12]));
  // A NULL port code becomes 0 and then port 0 unless the table says otherwise; an unknown nonzero
  // code gives none.
  r.port = port_number(d.ports, normalise(codes[13]));
  r.sync_port = port_number(d.sync_ports, normalise(codes[14]));
  r.session = normalise(codes[15]);
  return r;
}

}  // namespace

// Two subqueries, so that each bound is one step along the index on date.
std::expected<DateRange, LgdError> read_date_range(sqlite3* db) {
  auto statement = Statement::prepare(db, "SELECT (SELECT min(date) FROM EventLog), (SELECT max(date) FROM EventLog)");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  DateRange range;
  for (int column = 0; column < 2; ++column) {
    auto tick = statement->optional_integer(column);
    if (!tick) return std::unexpected(tick.error());
    // On an empty table both subqueries yield NULL, so the row still comes and the bounds stay
    // unset.
    if (!*tick) continue;
    auto datetime = tick_to_datetime(**tick);
    if (!datetime) return std::unexpected(datetime.error());
    (column == 0 ? range.first : range.second) = *datetime;
  }
  return range;
}

namespace {

struct EventsRead {
  // A name filter matched no code, so no event query was run.
  bool names_nothing = false;
  // The consumer declined more while at least one matching row was left.
  bool stopped = false;
  // The stop predicate ended the reading or the count before it was complete.
  bool cut = false;
  std::optional<NaiveDateTime> last_read;
  // Filled only by a finished count after a limited read; it covers the rows already delivered
  // too.
  std::optional<std::uint64_t> matches;
};

// SQLite asks this every few thousand steps of its machine, so that a query
// that passes over many rows without a match still ends on time.
int interrupt_when_stopped(void* stop) { return (*static_cast<StopPredicate*>(stop))() ? 1 : 0; }

// The low byte of an extended code is the primary result code, so the mask also catches extended
// forms of the interrupt.
bool interrupted(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_INTERRUPT; }

// A lower value reacts to a stop sooner but calls the predicate more often.
constexpr int kStepsBetweenStopChecks = 10'000;

std::expected<Statement, LgdError> prepare_bound(sqlite3* db, const EventQuery& built) {
  auto statement = Statement::prepare(db, built.sql);
  if (!statement) return std::unexpected(statement.error());
  for (std::size_t i = 0; i < built.parameters.size(); ++i) {
    // SQLite numbers its parameters from 1, the vector from 0.
    const int index = static_cast<int>(i + 1);
    auto bound = std::visit([&](const auto& value) { return statement->bind(index, value); }, built.parameters[i]);
    if (!bound) return std::unexpected(bound.error());
  }
  return statement;
}

// The rows of the query, counted by SQLite under the same stop; none when
// the stop ended the count.
std::expected<std::optional<std::uint64_t>, LgdError> count_matches(sqlite3* db, const Conditions& conditions,
                                                                    const StopPredicate& stop) {
  auto statement = prepare_bound(db, build_count_query(conditions));
  if (!statement) return std::unexpected(statement.error());
  // Asked here as well, because a short query can finish before the progress handler is first
  // called.
  if (stop && stop()) return std::nullopt;
  auto row = statement->step();
  if (!row) {
    // An interrupt caused by the stop is an expected ending, not an error; without a predicate it
    // is reported as a failure.
    if (stop && interrupted(db)) return std::nullopt;
    return std::unexpected(row.error());
  }
  auto count = statement->integer(0);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

std::expected<EventsRead, LgdError> read_rows(sqlite3* db, const LgdQuery& query, const Conditions& conditions,
                                              const EventlogDictionary& dictionary, const RecordConsumer& consumer,
                                              const StopPredicate& stop) {
  auto statement = prepare_bound(db, build_event_query(query, conditions));
  if (!statement) return std::unexpected(statement.error());
  const MetadataByCode metadata = metadata_texts(dictionary);
  EventsRead read;
  // Set once the consumer returns false. The loop then takes one more step only to learn whether
  // another row exists. With a limit of 2 and a consumer content after two rows, a third row sets
  // `stopped`; if the query ends instead, the consumer has seen everything.
  bool satisfied = false;
  for (;;) {
    if (stop && stop()) {
      read.cut = true;
      return read;
    }
    auto more = statement->step();
    if (!more) {
      if (stop && interrupted(db)) {
        read.cut = true;
        return read;
      }
      return std::unexpected(more.error());
    }
    if (!*more) return read;
    if (satisfied) {
      read.stopped = true;  // a row remains that the consumer did not see
      return read;
    }
    auto record = convert_row(*statement, dictionary, metadata);
    if (!record) return std::unexpected(record.error());
    // Must come before the consumer call, which is handed the record by move.
    read.last_read = record->datetime;
    satisfied = !consumer(std::move(*record));
  }
}

std::expected<EventsRead, LgdError> read_events(sqlite3* db, const LgdQuery& query,
                                                const EventlogDictionary& dictionary, const RecordConsumer& consumer,
                                                const StopPredicate& stop) {
  const auto conditions = build_conditions(query, dictionary);
  if (conditions.none) return EventsRead{.names_nothing = true};
  if (query.metadata) {
    // SQLite resolves function names when it prepares a statement, so this has to precede both
    // queries.
    if (auto registered = register_metadata_code(db); !registered) return std::unexpected(registered.error());
  }
  StopPredicate check = stop;  // lent to SQLite for the life of the statements
  // An empty predicate installs no handler, and the query runs to its end.
  if (check) sqlite3_progress_handler(db, kStepsBetweenStopChecks, interrupt_when_stopped, &check);
  auto read = read_rows(db, query, conditions, dictionary, consumer, stop);
  // Counting costs a second pass, so it is done only when a limited read left rows behind.
  // Otherwise the result goes back without a total.
  if (!read || !read->stopped || !query.limit) return read;
  // The consumer has the newest rows it wanted; the total still counts all.
  auto matches = count_matches(db, conditions, stop);
  if (!matches) return std::unexpected(matches.error());
  read->matches = *matches;
  // An empty count means that the stop interrupted it. The rows already delivered stand, and the
  // result is marked as cut.
  read->cut = !*matches;
  return read;
}

}  // namespace

// Each kind prints its own fields: Open the path and message, Query the message, InvalidUuid the
// table, column and uuid, InvalidDateTick the tick.
std::string LgdError::text() const {
  switch (kind) {
    case Kind::Open: return fmt::format("sqlite open failed for {}: {}", path, message);
    case Kind::Query: return "sqlite query failed: " + message;
    case Kind::InvalidUuid: return fmt::format("invalid uuid in {}.{}: {}", table, column, uuid);
    case Kind::InvalidDateTick:
      return fmt::format("invalid date tick {} in EventLog (outside the range of a naive date-time)", tick);
  }
  return message;
}

std::expected<NaiveDateTime, LgdError> tick_to_datetime(std::int64_t tick) {
  std::int64_t since_epoch = 0;
  std::int64_t micros = 0;
  // Shifts to the Unix epoch, then turns ticks into microseconds; an overflow in either step is
  // reported as an invalid tick.
  if (__builtin_sub_overflow(tick, kUnixEpochTick, &since_epoch) ||
      __builtin_mul_overflow(since_epoch, std::int64_t{100}, &micros)) {
    return std::unexpected(tick_error(tick));
  }
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t remainder = micros % 1'000'000;
  // Division truncates towards zero, so times before 1970 need a borrow. One tick before the epoch
  // is -100 microseconds: 0 seconds and -100 become -1 second and 999,900, which is 999,900,000
  // nanoseconds.
  if (remainder < 0) {
    seconds -= 1;
    remainder += 1'000'000;
  }
  const NaiveDateTime value{seconds, static_cast<std::uint32_t>(remainder * 1000)};
  const auto year = value.civil().date.year;
  // Microseconds in 64 bits reach past year 292,000, so the overflow checks alone do not enforce
  // this range.
  if (year < kMinYear || year > kMaxYear) return std::unexpected(tick_error(tick));
  return value;
}

std::int64_t tick_at_or_after(const NaiveDateTime& value) {
  // Adding 99,999 before the division rounds up: 0 nanoseconds adds no tick, and 1 nanosecond adds
  // one.
  return saturate(whole_ticks(value) + (value.nanosecond + kNanosPerTick - 1) / kNanosPerTick);
}

std::int64_t tick_at_or_before(const NaiveDateTime& value) {
  return saturate(whole_ticks(value) + value.nanosecond / kNanosPerTick);
}

// The outermost ticks whose dates lie in the supported years. The last second is filled to
// 999,999,999 nanoseconds, which adds 9,999 ticks.
std::pair<std::int64_t, std::int64_t> datetime_ticks() {
  const auto first = make_datetime(kMinYear, 1, 1, 0, 0, 0);
  const auto last = make_datetime(kMaxYear, 12, 31, 23, 59, 59);
  return {tick_at_or_after(*first), tick_at_or_before(NaiveDateTime{last->seconds, 999'999'999})};
}

std::optional<std::uint64_t> first_metadata_code(std::string_view text) {
  while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
  // Keeps what precedes the first comma, or all of it when there is none. `{ +12, 7}` has lost its
  // braces by now, is cut and trimmed to `+12`, and gives 12.
  text = qel_base::unicode::trim(text.substr(0, text.find(',')));
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // A number too large for 64 bits counts as no code instead of wrapping round to a wrong one.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  // Zero means no metadata, which is why the metadata filter drops code 0.
  if (value == 0) return std::nullopt;
  return value;
}

std::expected<LgdRead, LgdError> read_lgd(const std::string& path, const LgdQuery& query,
                                          const RecordConsumer& consumer, const StopPredicate& stop) {
  auto db = open_read_only(path);
  if (!db) return std::unexpected(db.error());
  auto dictionary = read_dictionary(db->get());
  if (!dictionary) return std::unexpected(dictionary.error());
  // The bounds cover the whole table, whatever the query filters by.
  auto range = read_date_range(db->get());
  if (!range) return std::unexpected(range.error());
  auto events = read_events(db->get(), query, *dictionary, consumer, stop);
  if (!events) return std::unexpected(events.error());
  // The dictionary is moved out only now, because the event reading above still looked names up in
  // it.
  return LgdRead{std::move(*dictionary), range->first, range->second, events->names_nothing,
                 events->stopped,        events->cut,   events->last_read, events->matches};
}

// Counts every row without filters and without loading the code tables.
std::expected<std::uint64_t, LgdError> count_lgd_rows(const std::string& path) {
  auto db = open_read_only(path);
  if (!db) return std::unexpected(db.error());
  auto statement = Statement::prepare(db->get(), "SELECT count(*) FROM EventLog");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  auto count = statement->integer(0);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

}  // namespace qel_eventlog_server::format::lgd
