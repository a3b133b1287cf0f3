// The activity moment composed from the DBMS servers' answers.
#include <gtest/gtest.h>

#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

// The wait type and the statement are Json values, not strings, so a test can pass null for a
// session that does not wait or whose text is not available.
Json session(int id, double wait_ms, Json wait_type, Json statement = "select 1") {
  return Json{{"session_id", id}, {"command", "SELECT"}, {"wait_time_ms", wait_ms}, {"wait_type", std::move(wait_type)},
              {"current_statement", std::move(statement)}};
}

// Wraps the two arrays the way the composer receives them: sessions in the first answer, blocking
// pairs in the second. With no blocks given the second answer still holds an empty array.
ActivityAnswers mssql(Json sessions, Json blocks = Json::array()) {
  return {Json{{"sessions", std::move(sessions)}}, Json{{"blocks", std::move(blocks)}}, DbmsKind::Mssql};
}

TEST(DbSnapshotMoment, TitlesByTrigger) {
  struct Case {
    std::optional<DbSnapshotRequest> trigger;
    std::string kind;
    std::string level;
    std::string title;
  };
  // One of the two sessions has a lock wait type, hence "2 активных, 1 ждут" in the untriggered
  // title. The alert titles take their number from the trigger and not from these rows: 3
  // sessions, and 5000 ms shown as 5.0 s.
  const auto answers = mssql(Json::array({session(51, 2000, "LCK_M_X"), session(52, 10, nullptr)}));
  for (const Case& c : {Case{std::nullopt, "db_snapshot", "info", "Снимок СУБД: 2 активных, 1 ждут блокировку"},
                        Case{Blocked{3}, "db_blocking", "warn", "Блокировки в СУБД: 3 сеансов ждут"},
                        Case{LockWait{5000}, "db_blocking", "warn", "Ожидания блокировок в СУБД: 5.0 с за такт"}}) {
    const auto m = activity_moment(answers, c.trigger, 1700);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.level, c.level);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.source, "mssql");
    EXPECT_EQ(m.ts, 1700);
    EXPECT_FALSE(m.infobase);
  }
}

TEST(DbSnapshotMoment, SqlServerDetails) {
  Json sessions = Json::array({Json{{"session_id", 9}, {"wait_time_ms", 1}}});  // no command: not a row
  // SPIDs 51 to 56 tie at 3000 ms. SPID 60 with 9400 ms goes first, which leaves four of the five
  // places; they go to 51 to 54 in input order.
  for (int i = 1; i <= 6; ++i) sessions.push_back(session(50 + i, 3000, i == 2 ? Json("LCK_M_S") : Json(nullptr)));
  // Runs of spaces, tabs and newlines become one space and the ends are trimmed, so a statement
  // stays on one line of the details. The wait of 9400 ms is printed as 9 s.
  sessions.push_back(session(60, 9400, "PAGEIOLATCH_SH", "  select\n\t*   from   t  "));
  // The bare prefix already counts as a lock wait, so together with SPID 52 it makes 2 in the
  // first line. Its 100 ms is too short for the list of five.
  sessions.push_back(session(61, 100, "LCK_M_", Json(nullptr)));
  // Pairs are grouped under the blocking session. SPID 51 is printed first although its row comes
  // second, its missing wait type becomes "?", and 2600 ms is rounded to 3 s.
  const Json blocks = Json::array({Json{{"blocking_session_id", 52}, {"blocked_session_id", 53}, {"wait_type", "LCK_M_X"}, {"wait_duration_ms", 2600}},
                                   Json{{"blocking_session_id", 51}, {"blocked_session_id", 52}, {"wait_duration_ms", 4000}},
                                   Json{{"blocking_session_id", 52}, {"blocked_session_id", 54}, {"wait_type", "LCK_M_U"}, {"wait_duration_ms", 1000}}});
  const auto m = activity_moment(mssql(sessions, blocks), std::nullopt, 1);
  EXPECT_EQ(*m.details,
            "Активных запросов: 8, ждут блокировку: 2\n"
            "Самые долгие:\n"
            "  1. SPID 60, 9 с, PAGEIOLATCH_SH: select * from t\n"
            "  2. SPID 51, 3 с: select 1\n"
            "  3. SPID 52, 3 с, LCK_M_S: select 1\n"
            "  4. SPID 53, 3 с: select 1\n"
            "  5. SPID 54, 3 с: select 1\n"
            "Цепочки блокировок:\n"
            "  SPID 51 держит: 52 (?, 4 с)\n"
            "  SPID 52 держит: 53 (LCK_M_X, 3 с), 54 (LCK_M_U, 1 с)\n");
}

TEST(DbSnapshotMoment, StatementsAreCutAtTwoHundredCharacters) {
  const std::string exact(200, 'x');
  // 100 Latin and 150 two-byte Cyrillic letters make 250 characters in 400 bytes. The limit counts
  // characters: 100 of the Cyrillic letters must survive, where a cut at 200 bytes would keep 50.
  const std::string cyrillic = std::string(100, 'a') + [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "я";
    return s;
  }();
  const auto details = [](Json statement) {
    return *activity_moment(mssql(Json::array({session(1, 0, nullptr, std::move(statement))})), std::nullopt, 0).details;
  };
  // The newline in the searched text proves that nothing, not even an ellipsis, follows a
  // statement of exactly 200 characters.
  EXPECT_NE(details(exact).find(": " + exact + "\n"), std::string::npos);
  std::string cut = std::string(100, 'a');
  for (int i = 0; i < 100; ++i) cut += "я";
  EXPECT_NE(details(cyrillic).find(": " + cut + "…\n"), std::string::npos);
  EXPECT_NE(details(nullptr).find(": (текст недоступен)\n"), std::string::npos);
}

TEST(DbSnapshotMoment, PostgresRows) {
  // The idle row is neither counted nor listed, despite its age of 99 s. A wait event type of
  // "Lock" makes a row a lock wait; the event name is added after a slash when there is one.
  const Json sessions = Json::array({
      Json{{"pid", 7}, {"state", "active"}, {"query_age_s", 12.4}, {"wait_event_type", "Lock"}, {"wait_event", "tuple"}, {"query", "update t"}},
      Json{{"pid", 8}, {"state", "idle"}, {"query_age_s", 99}},
      Json{{"pid", 9}, {"state", "active"}, {"query_age_s", 1}, {"wait_event_type", "IO"}},
  });
  // Without a second answer there is no section on blocking chains. The details still count one
  // waiting session from the rows, whatever number the trigger carries.
  const auto m = activity_moment({Json{{"sessions", sessions}}, std::nullopt, DbmsKind::Postgres}, Blocked{2}, 5);
  EXPECT_EQ(m.source, "postgres");
  EXPECT_EQ(*m.details,
            "Активных запросов: 2, ждут блокировку: 1\n"
            "Самые долгие:\n"
            "  1. pid 7, 12 с, Lock/tuple: update t\n"
            "  2. pid 9, 1 с, IO: (текст недоступен)\n");
  // An answer without a sessions key reads as zero rows, and the heading of the list is then left
  // out too.
  EXPECT_EQ(*activity_moment({Json::object(), std::nullopt, DbmsKind::Postgres}, std::nullopt, 5).details,
            "Активных запросов: 0, ждут блокировку: 0\n");
}

TEST(DbSnapshotMoment, TextsOfRequestsAndErrors) {
  // Whole numbers keep one decimal in these texts, so 3 becomes 3.0.
  EXPECT_EQ(debug_text(Blocked{3}), "Blocked { sessions: 3.0 }");
  EXPECT_EQ(debug_text(LockWait{5200.5}), "LockWait { ms: 5200.5 }");
  EXPECT_EQ(trigger_text(std::nullopt), "None");
  EXPECT_EQ(trigger_text(LockWait{5200}), "Some(LockWait { ms: 5200.0 })");
  EXPECT_EQ(display_error(NotConfigured{"вид СУБД не указан"}), "СУБД не настроена: вид СУБД не указан");
  EXPECT_EQ(display_error(Failed{"x"}), "снимок СУБД не получен: x");
}

}  // namespace
}  // namespace qel_executor::collector::db_snapshot
