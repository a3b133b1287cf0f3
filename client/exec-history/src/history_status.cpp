/*
 * Turns stored facts about the report's data sources into the Russian status texts of their cards.
 * A SourceStatus holds a text, an optional step name and a CardState; the NeedsEnable results here
 * carry a step, the Enabled and Unavailable ones none. For the tech log, techlog_check_text asks
 * techlog_card first, which picks a helper by index status, and falls back to the history status
 * when that gives no card; techlog_events_text can then replace an Enabled result. The functions
 * keep no state and read no clock: times come in as arguments, so the same facts give the same
 * text.
 */
#include "qel_exec_history/history_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_history::history_status {

namespace {

// Seconds. The texts in bsp_export_text spell this wait out as two hours, so the number and the
// words have to change together.
constexpr std::int64_t kFirstExportWait = 7200;

// Clamps instead of overflowing, which would be undefined for signed integers. Subtracting a
// negative number can only overflow upwards, so b < 0 gives INT64_MAX, and a positive b gives
// INT64_MIN: INT64_MAX - (-1) stays INT64_MAX.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

SourceStatus not_configured() { return {"Выгрузка не настроена.", "bsp_export", CardState::NeedsEnable}; }

SourceStatus unavailable(std::string text) { return {std::move(text), std::nullopt, CardState::Unavailable}; }
SourceStatus enabled(std::string text) { return {std::move(text), std::nullopt, CardState::Enabled}; }

constexpr std::string_view kBuilding = "Индекс строится, готовых часов пока нет.";
constexpr std::string_view kSetUpNextRound = "Настроен, журнал начнут читать при следующем круге.";

// The years the calendar of the times shown here can hold.
constexpr std::int32_t kFirstYear = -262'143;
constexpr std::int32_t kLastYear = 262'142;

// An absent value equals no word, so a status that was never stored fails every such test and
// drops through to the caller's default.
bool is(const std::optional<std::string>& value, std::string_view word) { return value && *value == word; }

// The search is case-sensitive: the text must already be lower-cased and the fragments written in
// lower case, or they never match.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> fragments) {
  return std::ranges::any_of(fragments, [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

// The cause of a failed index build, by fixed fragments of the lower-cased error.
std::string failure_cause(std::string_view error) {
  // The first matching group wins, so the order below is part of the result. "Failed to spawn mcp:
  // ... (os error 2)" is reported as a launch failure and not as a missing log directory, because
  // the launch group is tested first. The lower-cased copy serves only for matching; texts that
  // quote the error use the original spelling.
  const std::string lower = qel_base::unicode::to_lower(error);
  if (contains_any(lower, {"failed to spawn", "не удалось запустить", "spawn mcp"})) {
    return fmt::format("Не удалось запустить переходник техжурнала. {}", error);
  }
  if (contains_any(lower, {"os error 232", "broken pipe", "pipe closed", "pipe has been ended", "msvcp140",
                           "process exited", "subprocess exited", "процесс завершился", "unexpected eof"})) {
    return fmt::format("Переходник техжурнала завершился во время построения индекса. {}", error);
  }
  // The closing parenthesis in "os error 5)" is part of the match: without it "os error 53)" would
  // also be taken for an access failure.
  if (contains_any(lower, {"permission denied", "access is denied", "access denied", "os error 5)",
                           "отказано в доступе", "нет доступа"})) {
    return "Нет доступа к каталогу журнала.";
  }
  // As above, the parenthesis keeps "os error 2)" from matching longer codes such as "os error
  // 267)". The directory code alone is not enough for this text; it must come with wording that
  // says the directory was not found.
  if (contains_any(lower, {"no such file or directory", "os error 2)", "os error 3)",
                           "каталог техжурнала не существует", "каталог журнала не найден"}) ||
      (contains_any(lower, {"qel_e_invalid_techlog_dir"}) &&
       contains_any(lower, {"not found", "не найден", "не существует"}))) {
    return "Каталог журнала не найден.";
  }
  if (contains_any(lower, {"no log files", "no_log_files", "нет подпапок процессов", "нет файлов журнала",
                           "файлов .log не найдено"})) {
    return "В каталоге нет файлов журнала.";
  }
  return fmt::format("Причина: {}", error);
}

// Folds only A to Z, so the result does not depend on the locale, and bytes of non-Latin text must
// match exactly.
bool equals_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Russian agreement after "из N": 1, 21 and 101 take "базы", while 11 and 111 take "баз" although
// they also end in 1.
std::string_view bases_word(std::size_t total) {
  return total % 10 == 1 && total % 100 != 11 ? "базы" : "баз";
}

// Gives a card only while the history status is older than the index: a refresh has started and no
// check has happened since. With refreshing_since 1000, a check at 900 or no check gives the card;
// a check at 1000 or later gives nullopt, and the history status speaks for itself.
std::optional<SourceStatus> techlog_ok_card(const TechlogSourceState& s) {
  if (is(s.history_status, "ok") || !s.refreshing_since || (s.checked_at && *s.checked_at >= *s.refreshing_since)) {
    return std::nullopt;
  }
  return enabled("Файлы журнала найдены, индекс построен. История обновится при следующем чтении.");
}

// An index that lags can still serve history, so a history status of "ok" keeps the card Enabled
// and names the covered time if it is known. Otherwise the card says the index is being built.
std::optional<SourceStatus> techlog_behind_card(const TechlogSourceState& s) {
  if (is(s.history_status, "ok")) {
    if (s.covered_until) {
      return enabled(fmt::format("Журнал включён, программа его читает. Индекс ещё догоняет журнал: история есть по "
                                 "{}, более поздние часы появятся, когда индекс догонит.",
                                 format_time(*s.covered_until, s.utc_offset_s)));
    }
    return enabled("Журнал включён, программа его читает. Индекс ещё догоняет журнал.");
  }
  // No card here, so that techlog_check_text reports the failed read instead of a building index.
  if (is(s.history_status, "unavailable")) return std::nullopt;
  return techlog_building_text(s.covered_until, s.utc_offset_s);
}

// With a covered time, a building card appears only if the history status is absent or
// "not_enabled"; other statuses are left to the history texts.
std::optional<SourceStatus> techlog_refreshing_card(const TechlogSourceState& s) {
  if (s.covered_until) {
    if (!s.history_status || is(s.history_status, "not_enabled")) return techlog_building_text(s.covered_until, s.utc_offset_s);
    return std::nullopt;
  }
  // Both ends are included: 120 and 1920 show the building text, while 119, 1921 or an absent
  // duration leave the answer to the history status.
  if (s.refreshing_for && *s.refreshing_for >= 120 && *s.refreshing_for <= 1920) return unavailable(std::string(kBuilding));
  return std::nullopt;
}

// Without a stored index error there is nothing to add, and the history status decides.
std::optional<SourceStatus> techlog_not_enabled_card(const TechlogSourceState& s) {
  if (!s.index_error) return std::nullopt;
  // The verification is newer than both the last refresh and the last check, so the stored error
  // describes the time before it and is not shown. The comparisons are strict: with equal times
  // the error is still reported.
  if (s.verified_at && (!s.refreshing_since || *s.refreshing_since < *s.verified_at) &&
      is(s.history_status, "not_enabled") && (!s.checked_at || *s.checked_at < *s.verified_at)) {
    return enabled(std::string(kSetUpNextRound));
  }
  // Reuses the failure wording, but changes the state from Unavailable to NeedsEnable and names
  // the step, since in this status the source still has to be set up.
  SourceStatus failed = techlog_failure_text(*s.index_error);
  failed.state = CardState::NeedsEnable;
  failed.step = "techlog";
  return failed;
}

}  // namespace

// Freshness decides first: 0 means files arrive, 1 means they stopped, and other values mean none
// has been seen, where the setup facts choose the text. The installed flag outranks configured:
// values 1 and 2 of configured count only when it is not set.
SourceStatus bsp_export_text(const BspExportFacts& f) {
  if (f.freshness == 0) return {"Выгрузка работает: файлы замеров приходят.", std::nullopt, CardState::Enabled};
  if (f.freshness == 1) {
    if (!f.installed && f.configured == 2) return not_configured();
    return {"Выгрузка остановилась: файлов нет дольше двух часов. Проверьте, не заблокированы ли регламентные задания в базе.",
            std::nullopt, CardState::Unavailable};
  }
  if (!f.installed && f.configured == 1) {
    return {"Неизвестно, настроена ли выгрузка, — нажмите «Проверить».", std::nullopt, CardState::Unavailable};
  }
  if (!f.installed && f.configured == 2) return not_configured();
  // The comparison is strict: a setup 7200 seconds ago is still waiting, 7201 is reported as not
  // started. Without a setup time the wait cannot be measured, so the text stays at waiting.
  if (f.set_up_at && saturating_sub(f.now, *f.set_up_at) > kFirstExportWait) {
    return {"Выгрузка не началась: с настройки прошло больше двух часов, а файлов ещё не было. Проверьте, не "
            "заблокированы ли регламентные задания и работа с внешними ресурсами в базе.",
            std::nullopt, CardState::Unavailable};
  }
  return {"Настроено, ждём первую выгрузку.", std::nullopt, CardState::Enabled};
}

// The argument packs flags into its low bits and a change number above bit 23, so 0x02000000 reads
// as change 2 with no flags. The tests run from specific to general, and a failed verification
// overrides the installed flag.
SourceStatus service_user_text(ServiceUserFacts f) {
  const bool failed = (f & kVerifyFailed) != 0;
  const unsigned change = f >> 24;
  if (!failed && (f & kInstalled) != 0) {
    return {"Доступ к базе есть — проверка подтвердила чтение замеров.", std::nullopt, CardState::Enabled};
  }
  if (!failed && change == 0) {
    return {"Служебный пользователь на этой базе есть — создан программой.", std::nullopt, CardState::Enabled};
  }
  // Must stay ahead of the next test, which accepts the same change numbers without looking at the
  // profile and would hide this warning.
  if (!failed && change >= 2 && (f & kProfileUsesIt) != 0) {
    return {"Служебный пользователь на этой базе не создан: профиль уже входит им, и вход в эту базу откажет, пока шаг не "
            "пройден и здесь.",
            "service_user", CardState::NeedsEnable};
  }
  if (!failed && change >= 2) return {"Служебного пользователя на этой базе нет.", "service_user", CardState::NeedsEnable};
  if (failed && change != 1) {
    return {"Проверка не подтвердила служебный вход в эту базу.", "service_user", CardState::NeedsEnable};
  }
  // Only change 1 gets here, either with a failed verification or without the installed flag.
  return {"Неизвестно, создан ли служебный пользователь на этой базе, — нажмите «Проверить».", std::nullopt,
          CardState::Unavailable};
}

std::string format_time(std::int64_t unix_seconds, std::int32_t utc_offset_s) {
  const std::int64_t offset = utc_offset_s;
  std::int64_t local = 0;
  if (__builtin_add_overflow(unix_seconds, offset, &local)) return std::to_string(unix_seconds);
  std::int64_t days = local / 86'400;
  // Division truncates towards zero, so times before 1970 need one day less: -1 / 86400 is 0 with
  // remainder -1, but the second belongs to day -1.
  if (local % 86'400 < 0) --days;
  const std::int64_t first = qel_base::time::days_from_civil({.year = kFirstYear, .month = 1, .day = 1});
  const std::int64_t last = qel_base::time::days_from_civil({.year = kLastYear, .month = 12, .day = 31});
  // Checked before the conversion, so civil_from_unix only gets days within the years above.
  if (days < first || days > last) return std::to_string(unix_seconds);
  const auto civil = qel_base::time::civil_from_unix(local);
  return fmt::format("{:02}.{:02}.{} {:02}:{:02}", civil.date.day, civil.date.month, civil.date.year, civil.hour,
                     civil.minute);
}

SourceStatus techlog_building_text(std::optional<std::int64_t> covered_until, std::int32_t utc_offset_s) {
  if (!covered_until) return unavailable(std::string(kBuilding));
  return unavailable(fmt::format("Индекс строится: история техжурнала есть по {}, более поздние часы появятся, когда "
                                 "индекс догонит журнал.",
                                 format_time(*covered_until, utc_offset_s)));
}

// An absent error still reports a failure and says that its cause was not recorded.
SourceStatus techlog_failure_text(std::optional<std::string_view> error) {
  const std::string cause = error ? failure_cause(*error) : "Причина прежнего сбоя не записана.";
  return unavailable(fmt::format("Индекс техжурнала построить не удалось. {}", cause));
}

// Returns nullopt when the index status is absent, unknown, or has nothing to add; callers must
// then judge by the history status.
std::optional<SourceStatus> techlog_card(const TechlogSourceState& state) {
  const auto& index = state.index_status;
  if (is(index, "ok")) return techlog_ok_card(state);
  if (is(index, "behind")) return techlog_behind_card(state);
  if (is(index, "refreshing")) return techlog_refreshing_card(state);
  if (is(index, "unavailable")) {
    return techlog_failure_text(state.index_error ? std::optional<std::string_view>(*state.index_error) : std::nullopt);
  }
  if (is(index, "not_enabled")) return techlog_not_enabled_card(state);
  return std::nullopt;
}

// The index card takes precedence, so a failed or unfinished index is named before the history
// status is looked at.
SourceStatus techlog_check_text(const TechlogSourceState& state) {
  if (auto card = techlog_card(state)) return std::move(*card);
  const auto& history = state.history_status;
  if (is(history, "not_enabled")) {
    // The last check ran before the verification, so its "not_enabled" is out of date and the next
    // round has yet to read the log.
    if (state.verified_at && (!state.checked_at || *state.checked_at < *state.verified_at)) {
      return enabled(std::string(kSetUpNextRound));
    }
    return {"Не включён: файлов технологического журнала программа не нашла.", "techlog", CardState::NeedsEnable};
  }
  if (is(history, "unavailable")) {
    return unavailable("Прочитать не удалось: переходник технологического журнала не ответил. Проверьте каталог "
                       "журнала в этой карточке и нажмите «Проверить снова».");
  }
  if (is(history, "ok")) return enabled("Журнал включён, программа его читает.");
  // Reached when the history status is absent or holds a word not handled above.
  return unavailable("Ещё не проверялся: чтение технологического журнала начинается через несколько минут после "
                     "запуска программы.");
}

// Only an Enabled status can be replaced, so a more serious card is kept. An absent event list
// leaves the status as it is, while an empty one counts as lacking all six events. For the list
// "call", " SDBL " the text names DBMSSQL, TLOCK, TTIMEOUT, TDEADLOCK, in the order of kNeeded.
SourceStatus techlog_events_text(SourceStatus status, const std::optional<std::vector<std::string>>& events) {
  if (!events || status.state != CardState::Enabled) return status;
  static constexpr std::array<std::string_view, 6> kNeeded = {"CALL", "SDBL", "DBMSSQL", "TLOCK", "TTIMEOUT",
                                                               "TDEADLOCK"};
  std::string missing;
  for (const std::string_view needed : kNeeded) {
    const bool present = std::ranges::any_of(*events, [&](const std::string& entry) {
      return equals_ascii_case(qel_base::unicode::trim(entry), needed);
    });
    if (present) continue;
    if (!missing.empty()) missing += ", ";
    missing += needed;
  }
  if (missing.empty()) return status;
  return {fmt::format("Журнал пишется, но в нём нет событий, нужных отчётам о скорости: {}. «Настроить» запишет в "
                      "logcfg.xml нужный состав.",
                      missing),
          "techlog", CardState::NeedsEnable};
}

// One base that needs setup outweighs the rest: 3 of 21 gives "на 3 из 21 базы", whatever the
// state of the others. An empty list has no count to show and ends at the last text.
std::string bases_to_set_up(std::span<const CardState> bases) {
  const std::size_t total = bases.size();
  const auto need = static_cast<std::size_t>(std::ranges::count(bases, CardState::NeedsEnable));
  const auto on = static_cast<std::size_t>(std::ranges::count(bases, CardState::Enabled));
  if (need > 0) return fmt::format("Нужно настроить на {} из {} {} отчёта.", need, total, bases_word(total));
  if (total > 0 && on == total) return "Включено на всех базах отчёта.";
  if (on > 0) return fmt::format("Включено на {} из {} {} отчёта; на остальных недоступно.", on, total, bases_word(total));
  return "Недоступно ни на одной базе отчёта — причины по базам ниже.";
}

// An absent code means the adapter did not start. Codes not handled here, and an untrusted
// certificate when certificate_advice is false, end at the general text with the failure's own
// message.
SourceStatus db_login_text(const StatusCallFailure& failure, bool certificate_advice) {
  const auto& code = failure.code;
  if (!code) return unavailable("переходник SQL Server не запустился — причина в журнале работы программы");
  if (*code == "QEL_E_TIMEOUT" || *code == "QEL_E_INFRA_UNREACHABLE") {
    return unavailable("SQL Server не отвечает: сервер недоступен по сети или не ответил вовремя");
  }
  if (*code == "QEL_E_AUTH_FAILED") {
    return unavailable("SQL Server не пустил учётную запись программы: не подошёл пароль или вход запрещён — "
                       "проверьте доступ к СУБД в настройках, раздел «Доступы»");
  }
  if (*code == "QEL_E_CERT_UNTRUSTED" && certificate_advice) {
    return unavailable("сервер СУБД предъявил сертификат, которому нет доверия — так бывает с самоподписанным "
                       "сертификатом; в окне «Что нужно» у этой базы включите флажок «Доверять сертификату "
                       "сервера»");
  }
  // The one login failure that names a step; the others are Unavailable, with the remedy, if there
  // is one, in the text.
  if (*code == "QEL_E_PERMISSION_DENIED") {
    return {"нет доступа: у учётной записи программы в этой базе данных нет пользователя или права VIEW DATABASE "
            "STATE (или базы данных с таким именем на сервере нет — SQL Server отвечает на это так же)",
            "query_store_access", CardState::NeedsEnable};
  }
  if (*code == "QEL_E_ODBC_DRIVER_MISSING") {
    return unavailable("на этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC "
                       "Driver 18 с сайта Microsoft и повторите проверку");
  }
  return unavailable(fmt::format("состояние хранилища узнать не удалось: {}", failure.message));
}

SourceStatus query_store_text(const QueryStoreStatus& status) {
  // The size is shown only if both numbers are known, and it brings its own leading comma so that
  // it can be appended to a text or left out.
  const std::string size = status.current_storage_size_mb && status.max_storage_size_mb
                                ? fmt::format(", занято {} из {} МБ", *status.current_storage_size_mb,
                                              *status.max_storage_size_mb)
                                : "";
  if (!status.state) return unavailable("SQL Server не назвал состояние хранилища");
  const std::string_view state = qel_base::unicode::trim(*status.state);
  if (state == "OFF") return {"выключено", "query_store", CardState::NeedsEnable};
  if (state == "ERROR") return unavailable("хранилище в состоянии ошибки — его должен разобрать администратор СУБД");
  if (state == "READ_WRITE") return enabled(fmt::format("включено, чтение и запись{}", size));
  if (state != "READ_ONLY") return unavailable(fmt::format("неизвестное состояние хранилища: {}", state));
  // An absent reason becomes 0, matches none of the masks and ends at the last text, which offers
  // the switch to read-write.
  const std::int64_t reason = status.readonly_reason.value_or(0);
  // Several bits can be set at once, so the order of the masks sets the priority. This one goes
  // first because switching the store cannot help while the database itself refuses writes:
  // 0x10008 is reported here and not as lack of space.
  if ((reason & 0x8000f) != 0) {
    return unavailable(fmt::format("включено, но только чтение: сама база данных сейчас не принимает запись (код "
                                   "причины {}), переключение хранилища не поможет",
                                   reason));
  }
  if ((reason & 0x10000) != 0) {
    return {fmt::format("включено, но только чтение: кончилось место{}", size), "query_store_storage_full",
            CardState::NeedsEnable};
  }
  if ((reason & 0x20000) != 0) {
    return unavailable(fmt::format("включено, но только чтение: разных запросов в хранилище стало больше, чем SQL "
                                   "Server держит в памяти (код причины {}); одно переключение в запись не поможет — "
                                   "администратору СУБД нужно убрать из хранилища лишние запросы или очистить его",
                                   reason));
  }
  // Enabled although read-only, because SQL Server restores writing by itself and nobody has to
  // act.
  if ((reason & 0x40000) != 0) {
    return enabled(
        fmt::format("включено; временно только чтение — SQL Server дописывает накопленное на диск и вернёт запись сам{}",
                    size));
  }
  return {fmt::format("включено, но только чтение: новые запросы не записываются{}", size), "query_store_read_write",
          CardState::NeedsEnable};
}

}  // namespace qel_exec_history::history_status
