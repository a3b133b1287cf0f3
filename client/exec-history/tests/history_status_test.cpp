/*
 * Pins the Russian texts, card states and suggested setup steps that the status functions derive
 * from facts about a data source. Most tests are tables: a row gives the input facts and the
 * expected result, and a loop passes it to one function and prints the text on failure. Where a
 * row holds only the start of a text, the rest may change without breaking the test. The techlog
 * functions build on each other, since the card reuses the failure text and the events check takes
 * a finished status as input. Many rows sit on both sides of a limit, so a shifted comparison
 * shows up at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_history/history_status.hpp"

namespace qel_exec_history::history_status {
namespace {

// The first row shows that arriving files win: its second fact is 2, the same value that gives
// "not configured" in the next row. The last two rows fix the waiting time, where 7200 s since
// setup still counts as waiting and 7201 s means the export did not start.
TEST(BspExportText, RowsOfTheTable) {
  struct Case {
    BspExportFacts facts;
    std::string_view starts;
    CardState state;
    bool step;
  };
  const std::int64_t now = 1'000'000;
  for (const Case& c : std::vector<Case>{
           {{0, 2, false, {}, now}, "Выгрузка работает: файлы замеров приходят.", CardState::Enabled, false},
           {{1, 2, false, {}, now}, "Выгрузка не настроена.", CardState::NeedsEnable, true},
           {{1, 2, true, {}, now}, "Выгрузка остановилась:", CardState::Unavailable, false},
           {{2, 1, false, {}, now}, "Неизвестно, настроена ли выгрузка, — нажмите «Проверить».", CardState::Unavailable, false},
           {{2, 0, false, now - 7200, now}, "Настроено, ждём первую выгрузку.", CardState::Enabled, false},
           {{2, 0, false, now - 7201, now}, "Выгрузка не началась", CardState::Unavailable, false},
       }) {
    const auto s = bsp_export_text(c.facts);
    EXPECT_TRUE(s.text.starts_with(c.starts)) << s.text;
    EXPECT_EQ(s.state, c.state) << s.text;
    EXPECT_EQ(s.step.has_value(), c.step) << s.text;
  }
}

// Facts are flags joined with a change state, and the order of the checks decides the text.
// kInstalled wins over change_state(2), and kVerifyFailed wins over kInstalled, yet with
// change_state(1) the answer stays "unknown" even when kVerifyFailed is set.
TEST(ServiceUserText, FirstMatchingRow) {
  struct Case {
    ServiceUserFacts facts;
    std::string_view starts;
    CardState state;
  };
  for (const Case& c : std::vector<Case>{
           {kInstalled | change_state(2), "Доступ к базе есть", CardState::Enabled},
           {change_state(0), "Служебный пользователь на этой базе есть", CardState::Enabled},
           {change_state(2) | kProfileUsesIt, "Служебный пользователь на этой базе не создан", CardState::NeedsEnable},
           {change_state(3), "Служебного пользователя на этой базе нет.", CardState::NeedsEnable},
           {kVerifyFailed | kInstalled | change_state(0), "Проверка не подтвердила", CardState::NeedsEnable},
           {change_state(1), "Неизвестно, создан ли", CardState::Unavailable},
           {kVerifyFailed | change_state(1), "Неизвестно, создан ли", CardState::Unavailable},
       }) {
    const auto s = service_user_text(c.facts);
    EXPECT_TRUE(s.text.starts_with(c.starts)) << s.text;
    EXPECT_EQ(s.state, c.state) << s.text;
  }
}

// The second argument is the caller's offset in seconds, so 10800 moves 22:13 to 01:13 of the next
// day.
TEST(FormatTime, CallersOffsetAndTheCalendarEdge) {
  EXPECT_EQ(format_time(1'700'000'000, 0), "14.11.2023 22:13");
  EXPECT_EQ(format_time(0, 0), "01.01.1970 00:00");
  // Times before 1970 round down to the earlier minute; rounding towards zero would print 00:00 of
  // 01.01.1970.
  EXPECT_EQ(format_time(-1, 0), "31.12.1969 23:59");
  // A time outside the calendar is printed as its plain number. With an offset of 3600 the sum
  // would not fit in 64 bits, and the number still comes out unshifted.
  EXPECT_EQ(format_time(INT64_MAX, 0), std::to_string(INT64_MAX));
  EXPECT_EQ(format_time(INT64_MIN, 0), std::to_string(INT64_MIN));
  EXPECT_EQ(format_time(INT64_MAX, 3600), std::to_string(INT64_MAX));
  EXPECT_EQ(format_time(1'700'000'000, 10800), "15.11.2023 01:13");
  EXPECT_EQ(format_time(1'700'000'000, -18000), "14.11.2023 17:13");
  // The building text must pass the offset on to format_time, or it would show 22:13 of the day
  // before.
  EXPECT_NE(techlog_building_text(1'700'000'000, 10800).text.find("15.11.2023 01:13"), std::string::npos);
}

// The other fields keep their defaults, so a test sets just those that its row depends on.
TechlogSourceState index(std::string status) {
  TechlogSourceState s;
  s.index_status = std::move(status);
  return s;
}

// The card appears only from 120 s to 1920 s of refreshing, both ends included. Outside that band
// there is no card at all, rather than a card with another text.
TEST(TechlogCard, RefreshingWithoutCoverageWithinItsTimeBand) {
  for (const auto& [seconds, shown] : std::vector<std::pair<std::int64_t, bool>>{{119, false}, {120, true}, {1920, true}, {1921, false}}) {
    auto s = index("refreshing");
    s.refreshing_since = 1000;
    s.refreshing_for = seconds;
    const auto card = techlog_card(s);
    EXPECT_EQ(card.has_value(), shown) << seconds;
    if (card) {
      EXPECT_EQ(*card, (SourceStatus{"Индекс строится, готовых часов пока нет.", std::nullopt, CardState::Unavailable}));
    }
  }
}

// A row without text expects no card. Pairs of rows differ in one time: a history check at 999 is
// older than the refresh at 1000 and gives a text, while one at 1000 gives none. In the same way,
// verified_at 50 beats checked_at 49, but with both at 50 the recorded index error is shown.
TEST(TechlogCard, RowsOfTheTable) {
  struct Case {
    TechlogSourceState state;
    std::optional<std::string> text;
    CardState card = CardState::Enabled;
  };
  // Applies a row's change to a fresh state, so that rows can't affect each other.
  auto with = [](std::string status, auto&& change) {
    auto s = index(std::move(status));
    change(s);
    return s;
  };
  // This is 1'700'000'000 as UTC, the covered_until value used in the rows below.
  const std::string covered = "14.11.2023 22:13";
  const std::vector<Case> cases = {
      {TechlogSourceState{}, std::nullopt},
      {with("ok", [](auto& s) { s.history_status = "unavailable"; s.refreshing_since = 1000; s.checked_at = 1000; }), std::nullopt},
      {with("ok", [](auto& s) { s.history_status = "unavailable"; s.refreshing_since = 1000; s.checked_at = 999; }),
       "Файлы журнала найдены, индекс построен. История обновится при следующем чтении."},
      {with("ok", [](auto& s) { s.history_status = "ok"; s.refreshing_since = 1000; }), std::nullopt},
      {with("behind", [](auto& s) { s.history_status = "ok"; s.covered_until = 1'700'000'000; }),
       "Журнал включён, программа его читает. Индекс ещё догоняет журнал: история есть по " + covered +
           ", более поздние часы появятся, когда индекс догонит."},
      {with("behind", [](auto& s) { s.history_status = "ok"; }), "Журнал включён, программа его читает. Индекс ещё догоняет журнал."},
      {with("behind", [](auto& s) { s.history_status = "unavailable"; }), std::nullopt},
      {with("behind", [](auto& s) { s.covered_until = 1'700'000'000; }),
       "Индекс строится: история техжурнала есть по " + covered + ", более поздние часы появятся, когда индекс догонит журнал.",
       CardState::Unavailable},
      {with("refreshing", [](auto& s) { s.covered_until = 1; s.history_status = "ok"; }), std::nullopt},
      {with("not_enabled", [](auto&) {}), std::nullopt},
      {with("not_enabled", [](auto& s) { s.index_error = "x"; s.verified_at = 50; s.history_status = "not_enabled"; s.checked_at = 49; }),
       "Настроен, журнал начнут читать при следующем круге."},
      {with("not_enabled", [](auto& s) { s.index_error = "x"; s.verified_at = 50; s.history_status = "not_enabled"; s.checked_at = 50; }),
       "Индекс техжурнала построить не удалось. Причина: x", CardState::NeedsEnable},
      {with("unavailable", [](auto&) {}), "Индекс техжурнала построить не удалось. Причина прежнего сбоя не записана.",
       CardState::Unavailable},
      {with("other", [](auto&) {}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto card = techlog_card(c.state);
    // Must come before the card is dereferenced; on a mismatch ASSERT ends the whole test, so
    // later rows don't run.
    ASSERT_EQ(card.has_value(), c.text.has_value()) << c.text.value_or("none");
    if (!card) continue;
    EXPECT_EQ(card->text, *c.text);
    EXPECT_EQ(card->state, c.card) << card->text;
    // In these rows only a card that needs enabling offers a step.
    EXPECT_EQ(card->step.has_value(), c.card == CardState::NeedsEnable) << card->text;
  }
}

// Causes are found by fragments in any letter case, Cyrillic included. The match is narrow: "(os
// error 2)" counts, but "os error 5" without its parenthesis falls through to the raw reason, and
// so does QEL_E_INVALID_TECHLOG_DIR unless the message also says that the folder was not found.
// The spawn and pipe causes keep the original message after the explanation, while the access and
// folder causes drop it.
TEST(TechlogFailureText, CausesByFragment) {
  const std::string prefix = "Индекс техжурнала построить не удалось. ";
  struct Case {
    std::string error;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"FAILED TO SPAWN adapter", "Не удалось запустить переходник техжурнала. FAILED TO SPAWN adapter"},
      {"read: Broken Pipe", "Переходник техжурнала завершился во время построения индекса. read: Broken Pipe"},
      {"Access Is Denied", "Нет доступа к каталогу журнала."},
      {"ОТКАЗАНО В ДОСТУПЕ", "Нет доступа к каталогу журнала."},
      {"open (os error 2)", "Каталог журнала не найден."},
      {"QEL_E_INVALID_TECHLOG_DIR: каталог не найден", "Каталог журнала не найден."},
      {"QEL_E_INVALID_TECHLOG_DIR: bad name", "Причина: QEL_E_INVALID_TECHLOG_DIR: bad name"},
      {"no_log_files", "В каталоге нет файлов журнала."},
      {"os error 5 without parenthesis", "Причина: os error 5 without parenthesis"},
  };
  for (const auto& c : cases) EXPECT_EQ(techlog_failure_text(c.error).text, prefix + c.cause) << c.error;
  // The card takes its text from the same failure function, so both places name the same cause.
  auto s = index("unavailable");
  s.index_error = "Failed To Spawn MCP";
  EXPECT_EQ(techlog_card(s)->text, prefix + "Не удалось запустить переходник техжурнала. Failed To Spawn MCP");
}

// The index status stays unset here, which leaves the history status to decide. For "not_enabled",
// a setup verified at 10 after a check at 9 means the journal will be read next time; at equal
// times the check is believed. Status names are case-sensitive, so "OK" reads as not yet checked.
TEST(TechlogCheckText, FallsBackToTheHistoryStatus) {
  struct Case {
    std::optional<std::string> history;
    std::optional<std::int64_t> verified, checked;
    std::string starts;
    CardState state;
  };
  const std::vector<Case> cases = {
      {"not_enabled", 10, 9, "Настроен, журнал начнут читать", CardState::Enabled},
      {"not_enabled", 10, 10, "Не включён: файлов технологического журнала", CardState::NeedsEnable},
      {"unavailable", {}, {}, "Прочитать не удалось", CardState::Unavailable},
      {"ok", {}, {}, "Журнал включён, программа его читает.", CardState::Enabled},
      {std::nullopt, {}, {}, "Ещё не проверялся", CardState::Unavailable},
      {"OK", {}, {}, "Ещё не проверялся", CardState::Unavailable},
  };
  for (const auto& c : cases) {
    TechlogSourceState s;
    s.history_status = c.history;
    s.verified_at = c.verified;
    s.checked_at = c.checked;
    const auto status = techlog_check_text(s);
    EXPECT_TRUE(status.text.starts_with(c.starts)) << status.text;
    EXPECT_EQ(status.state, c.state) << status.text;
  }
}

TEST(TechlogEventsText, MissingEventsOfTheSpeedReports) {
  const SourceStatus on{"Журнал включён, программа его читает.", std::nullopt, CardState::Enabled};
  // Names are compared without outer spaces or letter case, so " call " and "Sdbl" count as
  // present and only the last two needed events are missing.
  const std::vector<std::string> some = {" call ", "Sdbl", "DBMSSQL", "TLOCK"};
  EXPECT_EQ(techlog_events_text(on, some),
            (SourceStatus{"Журнал пишется, но в нём нет событий, нужных отчётам о скорости: TTIMEOUT, TDEADLOCK. "
                          "«Настроить» запишет в logcfg.xml нужный состав.",
                          "techlog", CardState::NeedsEnable}));
  const SourceStatus needs{"x", "techlog", CardState::NeedsEnable};
  // A status that already asks for setup passes through unchanged, so its own text and step are
  // not overwritten.
  EXPECT_EQ(techlog_events_text(needs, some), needs);
  // An unknown event list changes nothing, unlike the empty list below, which reports all six
  // needed events as missing. Extra events such as EXCP are ignored.
  EXPECT_EQ(techlog_events_text(on, std::nullopt), on);
  const std::vector<std::string> all = {"CALL", "SDBL", "DBMSSQL", "TLOCK", "TTIMEOUT", "tdeadlock", "EXCP"};
  EXPECT_EQ(techlog_events_text(on, all), on);
  EXPECT_NE(techlog_events_text(on, std::vector<std::string>{}).text.find("CALL, SDBL, DBMSSQL, TLOCK, TTIMEOUT, TDEADLOCK."),
            std::string::npos);
}

TEST(BasesToSetUp, CountsAndWords) {
  using S = CardState;
  // Builds n states, the first first_count of them set to `first`. first_count must not exceed n,
  // or fill_n would write past the end.
  auto many = [](std::size_t n, S first, std::size_t first_count, S rest) {
    std::vector<S> out(n, rest);
    std::fill_n(out.begin(), first_count, first);
    return out;
  };
  // The noun follows Russian number rules: 21 takes the singular "базы", but 11 takes the plural
  // "баз" although it also ends in 1.
  EXPECT_EQ(bases_to_set_up(many(21, S::NeedsEnable, 1, S::Enabled)), "Нужно настроить на 1 из 21 базы отчёта.");
  // Bases that need setup are reported before anything else, and the unavailable ones are not
  // mentioned.
  EXPECT_EQ(bases_to_set_up(many(11, S::NeedsEnable, 2, S::Unavailable)), "Нужно настроить на 2 из 11 баз отчёта.");
  EXPECT_EQ(bases_to_set_up(many(5, S::Enabled, 3, S::Unavailable)), "Включено на 3 из 5 баз отчёта; на остальных недоступно.");
  EXPECT_EQ(bases_to_set_up(many(3, S::Enabled, 3, S::Enabled)), "Включено на всех базах отчёта.");
  // Declined bases count neither as enabled nor as needing setup, so a mix of declined and
  // unavailable gives the same text as an empty list.
  EXPECT_EQ(bases_to_set_up(many(2, S::Declined, 2, S::Unavailable)), "Недоступно ни на одной базе отчёта — причины по базам ниже.");
  EXPECT_EQ(bases_to_set_up({}), "Недоступно ни на одной базе отчёта — причины по базам ниже.");
}

// A missing code means that the adapter itself did not start. The advice flag matters for the
// certificate code: without it the row falls back to the general text with the raw message. Codes
// are matched exactly, so the lowercase timeout lands in that fallback too.
TEST(DbLoginText, ByCode) {
  struct Case {
    std::optional<std::string> code;
    bool advice;
    std::string starts;
    CardState state;
    std::optional<std::string_view> step;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, "переходник SQL Server не запустился", CardState::Unavailable, {}},
      {"QEL_E_TIMEOUT", false, "SQL Server не отвечает", CardState::Unavailable, {}},
      {"QEL_E_INFRA_UNREACHABLE", false, "SQL Server не отвечает", CardState::Unavailable, {}},
      {"QEL_E_AUTH_FAILED", false, "SQL Server не пустил учётную запись", CardState::Unavailable, {}},
      {"QEL_E_CERT_UNTRUSTED", true, "сервер СУБД предъявил сертификат", CardState::Unavailable, {}},
      {"QEL_E_CERT_UNTRUSTED", false, "состояние хранилища узнать не удалось: login failed", CardState::Unavailable, {}},
      {"QEL_E_PERMISSION_DENIED", false, "нет доступа: у учётной записи", CardState::NeedsEnable, "query_store_access"},
      {"QEL_E_ODBC_DRIVER_MISSING", false, "на этом компьютере не установлен драйвер", CardState::Unavailable, {}},
      {"qel_e_timeout", false, "состояние хранилища узнать не удалось: login failed", CardState::Unavailable, {}},
  };
  for (const auto& c : cases) {
    const auto status = db_login_text({.message = "login failed", .code = c.code}, c.advice);
    EXPECT_TRUE(status.text.starts_with(c.starts)) << status.text;
    EXPECT_EQ(status.state, c.state) << status.text;
    EXPECT_EQ(status.step, c.step) << status.text;
  }
}

// Defaults let a row name just the leading values it needs; the order is state, reason, used size,
// maximum size.
QueryStoreStatus qs(std::optional<std::string> state = std::nullopt, std::optional<std::int64_t> reason = std::nullopt,
                    std::optional<std::int64_t> current = std::nullopt, std::optional<std::int64_t> max = std::nullopt) {
  QueryStoreStatus status;
  status.state = std::move(state);
  status.readonly_reason = reason;
  status.current_storage_size_mb = current;
  status.max_storage_size_mb = max;
  return status;
}

// Spaces around the state are trimmed but its case matters, so " READ_ONLY " is recognised and "
// read_write " is reported as unknown. For a read-only store the reason code picks the text and
// decides whether a step can help: 65536 offers one, 65537 and 131072 leave it to others, and
// 262144 still counts as enabled. With no reason, the step is to switch writing back on.
TEST(QueryStoreText, StatesAndReadOnlyReasons) {
  struct Case {
    QueryStoreStatus status;
    std::string text;
    CardState state;
    std::optional<std::string_view> step;
  };
  const std::vector<Case> cases = {
      {qs(), "SQL Server не назвал состояние хранилища", CardState::Unavailable, {}},
      {qs("OFF"), "выключено", CardState::NeedsEnable, "query_store"},
      {qs("ERROR"), "хранилище в состоянии ошибки — его должен разобрать администратор СУБД", CardState::Unavailable, {}},
      {qs(" READ_ONLY ", 65537),
       "включено, но только чтение: сама база данных сейчас не принимает запись (код причины 65537), переключение "
       "хранилища не поможет",
       CardState::Unavailable, {}},
      {qs("READ_ONLY", 65536, 100, 100),
       "включено, но только чтение: кончилось место, занято 100 из 100 МБ", CardState::NeedsEnable, "query_store_storage_full"},
      {qs("READ_ONLY", 131072),
       "включено, но только чтение: разных запросов в хранилище стало больше, чем SQL Server держит в памяти (код "
       "причины 131072); одно переключение в запись не поможет — администратору СУБД нужно убрать из хранилища "
       "лишние запросы или очистить его",
       CardState::Unavailable, {}},
      {qs("READ_ONLY", 262144, 5),
       "включено; временно только чтение — SQL Server дописывает накопленное на диск и вернёт запись сам", CardState::Enabled, {}},
      {qs("READ_ONLY"), "включено, но только чтение: новые запросы не записываются", CardState::NeedsEnable,
       "query_store_read_write"},
      {qs("READ_WRITE", std::nullopt, 10, 1000),
       "включено, чтение и запись, занято 10 из 1000 МБ", CardState::Enabled, {}},
      {qs(" read_write "), "неизвестное состояние хранилища: read_write", CardState::Unavailable, {}},
  };
  for (const auto& c : cases) {
    // Compares the whole status, so a wrong step or state fails even when the text matches.
    EXPECT_EQ(query_store_text(c.status), (SourceStatus{c.text, c.step, c.state})) << c.text;
  }
}

}  // namespace
}  // namespace qel_exec_history::history_status
