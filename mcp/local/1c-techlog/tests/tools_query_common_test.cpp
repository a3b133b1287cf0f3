// The shared services of the query tools: argument readers, timestamps,
// failure replies, the event view, the index opener and the thinned note.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <variant>

#include <fmt/format.h>

#include "tools/query_args.hpp"
#include "tools/query_event.hpp"
#include "tools/query_index.hpp"
#include "tools/query_thinned.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

using namespace tools::query;

// A server on UTC, so zoned texts read as their UTC wall time.
const OffsetAt utc = format::timestamp::fixed_offset(std::chrono::seconds{0});

// Starts with a space because it is joined straight after the full stop of the sentence that
// quotes the refused text.
constexpr std::string_view iso_error_tail =
    " Примеры: `2026-05-13T23:00:00`, `2026-05-13T23:00:00.123`, "
    "`2026-05-13T23:00:00+03:00`.";

// Digits past the sixth are cut, not rounded: .1234569 binds as .123456. An offset is taken away
// to reach UTC, so 01:00:00.25 at -02:00 becomes 03:00:00.25. The 1969 case lies one microsecond
// before the epoch, where rounding toward zero would give the wrong second.
TEST(QueryArgs, TimestampsReadInTheirThreeFormsAndBindWithSixDigits) {
  struct Case {
    std::string_view text;
    std::string_view bound;
  };
  const std::vector<Case> cases = {
      {"2026-05-13T23:00:00", "2026-05-13 23:00:00.000000"},
      {"2026-05-13T23:00:00.5", "2026-05-13 23:00:00.500000"},
      {"2026-05-13T23:00:00.1234569", "2026-05-13 23:00:00.123456"},
      {"2026-05-13 23:00:00Z", "2026-05-13 23:00:00.000000"},
      {"2026-05-13T23:00:00+03:00", "2026-05-13 20:00:00.000000"},
      {"2026-05-13t01:00:00.25-02:00", "2026-05-13 03:00:00.250000"},
      {"1969-12-31T23:59:59.999999", "1969-12-31 23:59:59.999999"},
  };
  for (const auto &c : cases) {
    auto parsed = parse_timestamp_arg(c.text, "from", utc);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().human_message;
    EXPECT_EQ(sql_timestamp(*parsed), c.bound) << c.text;
  }
  // A space between date and time is refused here without a zone, though the same text with a Z is
  // accepted above. Impossible dates, hour 24, a point without digits and trailing characters are
  // refused rather than corrected.
  for (std::string_view bad :
       {"2026-05-13", "2026-05-13T23:00", "2026-05-13 23:00:00",
        "2026-02-30T00:00:00", "2026-05-13T24:00:00", "2026-05-13T23:00:00.",
        "2026-05-13T23:00:00.5x", "x"}) {
    auto parsed = parse_timestamp_arg(bad, "from", utc);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(
        parsed.error().human_message,
        fmt::format(
            "`from` не парсится как ISO 8601 timestamp (получили `{}`).{}", bad,
            iso_error_tail));
    EXPECT_EQ(parsed.error().qel_code, "QEL_E_INVALID_ARGS");
  }
}

// The offset comes from the date being read, not from today: 09:00Z in January becomes 10:00, and
// 08:00Z in July becomes 10:00 too. A text without a zone is already server time and stays
// unchanged.
TEST(QueryArgs, ZonedTimesTakeTheServersOffsetOfTheirOwnDate) {
  using namespace std::chrono;
  // Central European time: +01:00 in winter, +02:00 in summer.
  const OffsetAt berlin = [](sys_seconds t) {
    // t is in UTC, and both changes of the clock happen at 01:00 UTC. Only the summer of 2024 is
    // known here; every other date gets one hour, including those in years 1 and 9999.
    return t >= sys_days{2024y / 3 / 31} + 1h && t < sys_days{2024y / 10 / 27} + 1h ? 2h : 1h;
  };
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"2024-01-15T09:00:00Z", "2024-01-15 10:00:00.000000"},
      {"2024-07-15T08:00:00.25Z", "2024-07-15 10:00:00.250000"},
      {"2024-07-15T11:00:00+03:00", "2024-07-15 10:00:00.000000"},
      {"2024-07-15T10:00:00", "2024-07-15 10:00:00.000000"},
      {"0001-01-01T00:00:00Z", "0001-01-01 01:00:00.000000"},
      {"9999-12-31T20:00:00Z", "9999-12-31 21:00:00.000000"},
  };
  for (const auto &[text, bound] : cases) {
    auto parsed = parse_timestamp_arg(text, "from", berlin);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(sql_timestamp(*parsed), bound) << text;
  }
}

// Each lambda brings a reader with its own result type to one signature, keeping only the error.
// The accepted value is lost that way, so what a reader returns on success has to be checked apart
// from the table.
TEST(QueryArgs, ReadersRefuseWithTheirTexts) {
  struct Case {
    std::string_view arguments;
    std::function<std::optional<RpcError>(const Value &)> read;
    std::optional<std::string_view> message; // none: accepted
  };
  const auto optional_ts = [](const Value &a) -> std::optional<RpcError> {
    auto r = optional_timestamp_arg(a, "from", utc);
    return r ? std::nullopt : std::optional(r.error());
  };
  const auto required_ts = [](const Value &a) -> std::optional<RpcError> {
    auto r = required_timestamp_arg(a, "to", utc);
    return r ? std::nullopt : std::optional(r.error());
  };
  const auto event = [](const Value &a) -> std::optional<RpcError> {
    auto r = event_name_filter_arg(a, "event_type");
    return r ? std::nullopt : std::optional(r.error());
  };
  const auto choice = [](const Value &a) -> std::optional<RpcError> {
    constexpr std::array<std::string_view, 2> allowed = {"sessionid",
                                                         "connectid"};
    auto r = required_choice_arg(a, "id_kind", allowed);
    return r ? std::nullopt : std::optional(r.error());
  };
  // Readers differ in strictness: a number is refused as a timestamp and as an id_kind, but passes
  // as an event_type. Null is fine for an optional timestamp and refused for a required one, with
  // a text different from that of a missing member.
  const std::vector<Case> cases = {
      {R"({})", optional_ts, std::nullopt},
      {R"({"from":null})", optional_ts, std::nullopt},
      {R"({"from":5})", optional_ts,
       "Аргумент `from` должен быть string (ISO 8601) или null."},
      {R"([])", required_ts, "Аргумент `to` обязателен (ISO 8601 string)."},
      {R"({})", required_ts, "Аргумент `to` обязателен (ISO 8601 string)."},
      {R"({"to":null})", required_ts,
       "Аргумент `to` должен быть string (ISO 8601)."},
      {R"({"to":true})", required_ts,
       "Аргумент `to` должен быть string (ISO 8601)."},
      {R"({"event_type":"excp"})", event,
       "Аргумент `event_type` должен быть одним из: EXCP, TLOCK, CONN, SDBL, "
       "DBMSSQL, ATTN. Получили: `excp`."},
      {R"({"event_type":5})", event, std::nullopt},
      {R"({"id_kind":"sessionID"})", choice,
       "Аргумент `id_kind` должен быть одним из: sessionid, connectid. "
       "Получили: `sessionID`."},
      {R"({"id_kind":""})", choice,
       "Аргумент `id_kind` обязателен (непустая string)."},
      {R"({"id_kind":1})", choice,
       "Аргумент `id_kind` обязателен (непустая string)."},
      {R"({})", choice, "Аргумент `id_kind` обязателен (непустая string)."},
      {R"({"id_kind":"connectid"})", choice, std::nullopt},
  };
  for (const auto &c : cases) {
    const auto error = c.read(json(c.arguments));
    if (!c.message) {
      EXPECT_FALSE(error) << c.arguments << ": " << error->human_message;
      continue;
    }
    ASSERT_TRUE(error) << c.arguments;
    EXPECT_EQ(error->human_message, *c.message) << c.arguments;
    // The JSON-RPC code for invalid params.
    EXPECT_EQ(error->code, -32602);
    EXPECT_FALSE(error->technical_details);
  }
  // An empty event name succeeds and holds no value, which means no filter. The table cannot show
  // this, because its lambda drops the result.
  auto empty_event =
      event_name_filter_arg(json(R"({"event_type":""})"), "event_type");
  ASSERT_TRUE(empty_event);
  EXPECT_FALSE(*empty_event);
}

// 77 is the default given by the caller, returned for a missing or null limit. 5000 is lowered to
// 1000 without an error. Zero passes the non-negative check and has its own text; 2.0 is refused
// although it is a whole number.
TEST(QueryArgs, LimitIsCheckedAndCapped) {
  const std::string negative =
      "Аргумент `limit` должен быть неотрицательным целым.";
  struct Case {
    std::string_view arguments;
    // Holds the accepted limit or the text of the refusal; the type it holds decides which branch
    // of the loop runs.
    std::variant<std::uint64_t, std::string> outcome;
  };
  const std::vector<Case> cases = {
      {R"({})", 77U},
      {R"({"limit":null})", 77U},
      {R"({"limit":1})", 1U},
      {R"({"limit":1000})", 1000U},
      {R"({"limit":5000})", 1000U},
      {R"({"limit":0})", std::string("Аргумент `limit` должен быть > 0.")},
      {R"({"limit":-1})", negative},
      {R"({"limit":2.0})", negative},
      {R"({"limit":"10"})", negative},
      {R"({"limit":true})", negative},
      {R"({"limit":[1]})", negative},
  };
  for (const auto &c : cases) {
    auto limit = limit_arg(json(c.arguments), 77);
    if (std::holds_alternative<std::uint64_t>(c.outcome)) {
      ASSERT_TRUE(limit) << c.arguments;
      EXPECT_EQ(*limit, std::get<std::uint64_t>(c.outcome)) << c.arguments;
    } else {
      ASSERT_FALSE(limit) << c.arguments;
      EXPECT_EQ(limit.error().human_message, std::get<std::string>(c.outcome))
          << c.arguments;
    }
  }
}

TEST(QueryErrors, OutOfMemoryNamesTheHintOfTheStage) {
  const std::string prefix =
      "Окно запроса к индексу техжурнала слишком большое для предела памяти — ";
  struct Case {
    std::string_view stage;
    std::string_view hint;
  };
  const std::vector<Case> cases = {
      {"around.fetch.query",
       "уменьшите окно (window_seconds) или отберите события (event_filter)"},
      {"aggregate.query",
       "сузьте период (from, to) или отберите процессы (process_filter)"},
      {"operations.row",
       "сузьте период (from, to) или отберите базы (infobases)"},
      {"fetch_events.row", "сузьте период (from, to) или добавьте отбор "
                           "(event_type, process_name, session_id)"},
      {"count_matches.query", "сузьте период (from, to) или добавьте отбор "
                              "(event_type, process_name, session_id)"},
      {"correlate.count.query", "сузьте период (from, to)"},
      {"around",
       "уменьшите окно (window_seconds) или отберите события (event_filter)"},
  };
  const DbError oom{"Out of Memory Error: failed to allocate data of size 4.0 "
                    "MiB (512.0 MiB/512.0 MiB used)"};
  for (const auto &c : cases) {
    // Running out of memory is reported as an invalid params error, because a smaller window can
    // cure it. The raw DuckDB text and the stage go to technical_details, not to the human
    // message.
    const auto error = query_error(c.stage, oom);
    EXPECT_EQ(error.code, -32602);
    EXPECT_EQ(error.qel_code, "QEL_E_INDEX_WINDOW_TOO_LARGE");
    EXPECT_EQ(error.human_message, prefix + std::string(c.hint) + ".")
        << c.stage;
    EXPECT_EQ(error.technical_details,
              (Value{{"stage", c.stage}, {"duckdb_error", oom.message}}));
  }
  // Any other database failure in this test is an internal error: the stage and the DuckDB text
  // stand in the message itself and there are no details.
  const auto other =
      query_error("fetch_events.query", DbError{"Binder Error: x"});
  EXPECT_EQ(other.code, -32603);
  EXPECT_EQ(other.message, "Internal error");
  EXPECT_EQ(other.qel_code, "QEL_E_INTERNAL");
  EXPECT_EQ(
      other.human_message,
      "Ошибка запроса к индексу ТЖ (fetch_events.query): Binder Error: x");
  EXPECT_FALSE(other.technical_details);
}

TEST(QueryEvent, SelectListHasItsFixedLength) {
  // Pins the size of the select list, so an edit that changes it fails here and the number must be
  // updated on purpose.
  EXPECT_EQ(EVENT_COLUMNS.size(), 922U);
}

// Adds nothing to the fixture; it only gives the index tests a group name of their own.
class QueryIndex : public QueryFixture {};

TEST_F(QueryIndex, MissingFileIsNotBuiltWithoutAnOpenAttempt) {
  // The comma operator runs tool_context() first, drops its result and passes config_. The inner
  // parentheses keep the two from being read as separate arguments.
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_FALSE(connection);
  const auto &error = connection.error();
  EXPECT_EQ(error.qel_code, "QEL_E_INDEX_NOT_BUILT");
  EXPECT_EQ(
      error.human_message,
      fmt::format("Индекс ТЖ ещё не построен (`{}`). Сначала запустите tool "
                  "`index_techlog`, дождитесь `state=done` через "
                  "`qel/job_status`, затем "
                  "повторите запрос.",
                  index_path().string()));
  EXPECT_EQ(error.technical_details, (Value{{"path", index_path().string()},
                                            {"reason", "file_missing"}}));
  // No waits, and the file still does not exist: opening a missing DuckDB file for writing would
  // create an empty one.
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_FALSE(std::filesystem::exists(index_path()));
}

TEST_F(QueryIndex, FileWithoutTheEventsTableIsNotBuilt) {
  // The returned connection is a temporary and closes at the end of this statement, so the file
  // exists but nobody holds it when open_index runs.
  ASSERT_TRUE(
      indexer::schema::open_db(context_, index_path(), false, std::nullopt));
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().qel_code, "QEL_E_INDEX_NOT_BUILT");
  EXPECT_EQ(
      connection.error().technical_details,
      (Value{{"path", index_path().string()}, {"reason", "table_missing"}}));
}

TEST_F(QueryIndex, FileThatIsNoDatabaseCannotBeOpened) {
  // The stream is a temporary too, so the text is flushed and the file closed before the open.
  std::ofstream(index_path())
      << "not a database at all, just some text that is long enough";
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_FALSE(connection);
  const auto &error = connection.error();
  EXPECT_EQ(error.code, -32602);
  EXPECT_EQ(error.qel_code, "QEL_E_INDEX_OPEN");
  ASSERT_TRUE(error.technical_details);
  // DuckDB's wording is taken from the reply instead of being fixed here; the test then checks
  // that the message and the details carry the same text.
  const auto duckdb_error =
      error.technical_details->at("duckdb_error").get<std::string>();
  EXPECT_EQ(error.human_message,
            fmt::format("Не удалось открыть индекс {}: {}",
                        index_path().string(), duckdb_error));
  EXPECT_EQ(error.technical_details, (Value{{"path", index_path().string()},
                                            {"duckdb_error", duckdb_error}}));
  // A file that is no database will not become one by waiting, so there is no retry.
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(QueryIndex, FileHeldByAWriterIsBusyAfterFiveAttempts) {
  build(evening());
  // The writer lives to the end of the test, so every attempt meets its lock.
  auto writer = indexer::schema::ensure_schema(
      context_, index_path(), {std::chrono::milliseconds{1}, 1});
  ASSERT_TRUE(writer);
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_FALSE(connection);
  const auto &error = connection.error();
  EXPECT_EQ(error.code, -32602);
  EXPECT_EQ(error.qel_code, "QEL_E_INDEX_BUSY");
  EXPECT_EQ(error.human_message, "Индекс техжурнала сейчас дописывается, "
                                 "повторите запрос через несколько минут.");
  ASSERT_TRUE(error.technical_details);
  EXPECT_EQ(error.technical_details->at("reason"), "busy");
  EXPECT_EQ(error.technical_details->at("path"), index_path().string());
  EXPECT_NE(error.technical_details->at("duckdb_error")
                .get<std::string>()
                .find("Could not set lock"),
            std::string::npos);
  using std::chrono::milliseconds;
  // Four waits lie between five attempts, each twice the one before, 750 ms in all; there is no
  // wait after the last attempt.
  EXPECT_EQ(sleeps_,
            (std::vector<milliseconds>{milliseconds{50}, milliseconds{100},
                                       milliseconds{200}, milliseconds{400}}));
}

TEST_F(QueryIndex, WriterThatLetsGoDuringTheWaitsLetsTheCallSucceed) {
  build(evening());
  std::optional<Connection> writer;
  auto held = indexer::schema::ensure_schema(context_, index_path(),
                                             {std::chrono::milliseconds{1}, 1});
  ASSERT_TRUE(held);
  // The connection is moved into the optional so that the sleep callback can close it in the
  // middle of open_index.
  writer = std::move(*held);
  // Replaces the fixture's sleep. The writer goes away during the second wait, so attempts one and
  // two fail and the third succeeds. The lambda refers to the local writer and must not be called
  // once the test body has ended.
  context_.sleep = [&](std::chrono::milliseconds wait) {
    sleeps_.push_back(wait);
    if (sleeps_.size() == 2)
      writer.reset();
  };
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_TRUE(connection) << connection.error().human_message;
  // Counted before the next open, which uses the same context_ and its sleep.
  EXPECT_EQ(sleeps_.size(), 2U);
  auto writer_again = indexer::schema::ensure_schema(
      context_, index_path(), {std::chrono::milliseconds{1}, 1});
  EXPECT_FALSE(writer_again) << "a reader keeps writers out";
}

TEST_F(QueryIndex, ThinnedNoteAppliesBeforeTheFirstUnthinnedHour) {
  // Two thinned hours, 21:00 and 22:00: the boundary is the end of the later one, 23:00.
  build(evening(), {"2026-05-13 21:00:00", "2026-05-13 22:00:00"});
  const std::string note =
      "До 2026-05-13 23:00 хранится только важное (ошибки, взаимоблокировки, "
      "ожидания блокировок, события дольше "
      "1 с) — счёт и перцентили по этим часам неполные.";
  struct Case {
    std::optional<std::string_view> lower;
    bool noted;
  };
  // No lower bound means the query reaches back to the oldest rows, so the note applies. The bound
  // itself is exclusive: one microsecond before 23:00 is noted, 23:00 is not.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"2026-05-13T22:59:59.999999", true},
      {"2026-05-13T23:00:00", false},
      {"2026-05-14T00:00:00", false},
  };
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_TRUE(connection);
  for (const auto &c : cases) {
    std::optional<QueryTime> lower;
    if (c.lower)
      lower = *parse_timestamp_arg(*c.lower, "from", utc);
    // Starts with a member of its own to show that the note is added to the answer and replaces
    // nothing.
    Value answer{{"x", 1}};
    ASSERT_TRUE(thinned_note(*connection, lower, answer));
    if (c.noted) {
      EXPECT_EQ(answer, (Value{{"x", 1},
                               {"thinned_before", "2026-05-13T23:00:00"},
                               {"thinned_note", note}}));
    } else {
      EXPECT_EQ(answer, (Value{{"x", 1}}));
    }
  }
}

// Both an empty table of thinned hours and a missing one count as success and leave the answer
// untouched, so an index without that table can still be queried.
TEST_F(QueryIndex, ThinnedNoteNeedsAThinnedHourAndItsTable) {
  build(evening());
  {
    // The block closes this reader before the writer opens the file, since a reader keeps writers
    // out; the next block closes the writer before the last open for the same reason.
    auto connection = open_index(context_, (tool_context(), config_));
    ASSERT_TRUE(connection);
    Value answer = Value::object();
    ASSERT_TRUE(thinned_note(*connection, std::nullopt, answer));
    EXPECT_EQ(answer, Value::object());
  }
  {
    auto writer =
        indexer::schema::open_db(context_, index_path(), false, std::nullopt);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->query("DROP TABLE techlog_thinned_hours"));
  }
  auto connection = open_index(context_, (tool_context(), config_));
  ASSERT_TRUE(connection);
  Value answer = Value::object();
  ASSERT_TRUE(thinned_note(*connection, std::nullopt, answer));
  EXPECT_EQ(answer, Value::object());
}

} // namespace
} // namespace qel_techlog_server::testing
