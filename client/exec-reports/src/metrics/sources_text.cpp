/*
 * Builds the Russian sentences that tell a user how four sources of records are doing: the system
 * log, the 1C event log, the 1C technological log and the program's own recording. The caller
 * passes in a state that has already been collected, and a sentence is picked by its status string
 * or writer role and paired with a flag for whether the source has something to show. Small
 * helpers add the times of the last check and the last good round, formatted with the caller's
 * offset. Nothing is kept between calls.
 */
#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "qel_exec_history/eventlog_history/bases.hpp"
#include "qel_exec_reports/metrics/sources.hpp"
#include "qel_metrics_store/single_writer.hpp"

namespace qel_exec_reports::metrics::sources {

namespace {

// In seconds, inclusive: with a heartbeat at 1000 the collector still counts as alive at 1120 and
// no longer at 1121.
constexpr std::int64_t kAliveAge = 120;

// The suffix brings its own leading space and full stop, so it can follow a finished sentence
// directly; without a time it is empty and leaves no stray space.
std::string checked_suffix(const std::optional<std::int64_t>& at, std::int32_t offset) {
  return at ? " Последняя проверка " + local_time_text(*at, offset) + "." : "";
}

std::string success_suffix(const std::optional<std::int64_t>& at, std::int32_t offset) {
  return at ? " Последний успешный круг " + local_time_text(*at, offset) + "." : "";
}

// Brings its own leading ": " because the caller puts it between a phrase and the full stop. Both
// reasons give ": нет каталога журнала, нет имени"; no details or no recognised reason gives an
// empty string, and the sentence still reads whole.
std::string reasons_text(const std::optional<std::string>& details) {
  if (!details) return "";
  const auto reasons = qel_exec_history::eventlog_history::parse_unusable_reasons(*details);
  std::string list;
  if (reasons.no_directory) list = "нет каталога журнала";
  if (reasons.no_name) list += (list.empty() ? "" : ", ") + std::string("нет имени");
  return list.empty() ? "" : ": " + list;
}

// Writes one sentence per deferred base, joined by spaces. Absent details, text that does not
// parse and a list without a usable entry all end in the same general sentence that names no base.
std::string deferred_text(const std::optional<std::string>& details, std::int32_t offset) {
  std::string sentences;
  if (details) {
    if (auto parsed = qel_base::json::parse(*details)) {
      for (const auto& [name, retry_at] : deferred_bases(*parsed)) {
        if (!sentences.empty()) sentences += ' ';
        sentences += "Текущий файл журнала базы " + name +
                     " не читается за 10 минут — свежие часы пропускаются, следующая попытка " +
                     local_time_text(retry_at, offset) + ".";
      }
    }
  }
  return sentences.empty() ? "Текущий файл журнала не читается за 10 минут — свежие часы пропускаются." : sentences;
}

}  // namespace

// Takes the entries one by one, so a malformed one is dropped without losing its neighbours. Order
// and duplicates are kept, and anything but an array gives an empty list.
std::vector<std::pair<std::string, std::int64_t>> deferred_bases(const qel_base::json::Value& entries) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (!entries.is_array()) return out;
  for (const auto& base : entries) {
    if (!base.is_object()) continue;
    const auto name = base.find("name");
    const auto retry = base.find("retry_at");
    // The order of the tests matters: the iterator is checked before it is dereferenced, and the
    // type before a string reference is taken.
    if (name == base.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    if (retry == base.end() || !retry->is_number_integer()) continue;
    // An unsigned value above INT64_MAX also passes the integer test, but would not fit the signed
    // result, so it is dropped before the conversion.
    if (retry->is_number_unsigned() && retry->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    out.emplace_back(name->get<std::string>(), retry->get<std::int64_t>());
  }
  return out;
}

std::string local_time_text(std::int64_t seconds, std::int32_t offset) {
  return qel_exec_history::history_status::format_time(seconds, offset);
}

std::optional<SourceText> oslog_text(const std::optional<std::string>& access, std::string_view account) {
  // An empty optional is unequal to any string, so an unknown access state yields no text here,
  // just like a readable log.
  if (access != "unreadable") return std::nullopt;
  return SourceText{false, fmt::format("Учётная запись {0} не читает системный журнал: видны только её собственные записи, "
                                       "сбои служб и ядра в историю не попадают. Добавьте её в группу systemd-journal "
                                       "(или adm) командой «sudo usermod -aG systemd-journal {0}» и войдите в систему заново.",
                                       account)};
}

// A missing status becomes an empty string, matches no branch and ends, like an unknown status, in
// the "not checked yet" sentence.
SourceText eventlog_text(const EventlogState& state, std::int32_t offset) {
  const std::string tail = checked_suffix(state.checked_at, offset) + success_suffix(state.last_success_at, offset);
  const std::string status = state.status.value_or("");
  if (status == "ok") {
    // The working case names the last good round but leaves out the last check, so it does not use
    // the tail.
    if (state.last_success_at) {
      return {true, "Чтение работает. Последний успешный круг " + local_time_text(*state.last_success_at, offset) + "."};
    }
    return {true, "Чтение работает; успешный круг уже был."};
  }
  if (status == "no_bases") return {false, "Список баз есть, но ни одна база не отмечена для отчётов." + tail};
  if (status == "unavailable") {
    return {false, "Чтение журнала регистрации не работает: профиль или переходник недоступны." + tail};
  }
  if (status == "unusable_bases") {
    return {false, "Отмеченные базы есть, но ни одна не пригодна" + reasons_text(state.details) + "." + tail};
  }
  if (status == "missing_infobases") {
    return {false, "На момент последней проверки список баз не был собран — история журнала не читалась." + tail};
  }
  // The deferred text already ends with a full stop, so the tail is added without one.
  if (status == "catch_up_deferred") return {false, deferred_text(state.details, offset) + tail};
  return {false, "Ещё не проверялся: чтение журнала регистрации начинается через несколько минут после запуска программы."};
}

SourceText techlog_text(const TechlogState& state, std::int32_t offset) {
  const auto& status = state.card.history_status;
  // For any status but "ok", including none, a ready card takes precedence; the sentences further
  // down for such a status are reached when no card comes back.
  if (!status || *status != "ok") {
    if (auto card = qel_exec_history::history_status::techlog_card(state.card)) return {false, card->text};
  }
  const std::string tail = checked_suffix(state.card.checked_at, offset);
  const std::string text = status.value_or("");
  if (text == "ok") {
    // A range needs both ends. With just one of them the source is reported as having no events,
    // and the flag is false although the status is "ok".
    if (state.oldest && state.bookmark) {
      return {true, "Записи с " + local_time_text(*state.oldest, offset) + " по " + local_time_text(*state.bookmark, offset) + "."};
    }
    return {false, "Журнал включён, но событий за прочитанные часы не нашлось." + tail};
  }
  if (text == "not_enabled") {
    return {false,
            "Не включён — рядов нет. Чтобы включить: попросите помощника подготовить файл настройки logcfg.xml (инструмент "
            "suggest_logcfg), положите его в каталог настроек 1С, а потом попросите построить индекс журнала." + tail};
  }
  if (text == "unavailable") {
    return {false,
            "Прочитать не удалось: переходник технологического журнала не ответил. Проверьте каталог журнала в настройках, на "
            "вкладке «Источники данных»." + tail};
  }
  return {false, "Ещё не проверялся: чтение технологического журнала начинается через несколько минут после запуска программы."};
}

// The store knows whether a collector holds the writer role and when it last
// gave a sign of life, not how it was started: the sentence speaks of the
// collector alone, and the recording control says whether a scheduled task
// or a person started it.
SourceText own_text(const OwnState& state, std::int32_t offset) {
  std::string writer;
  // An absent role and a role other than "service" both count as a collector that is not running;
  // the heartbeat is then not looked at.
  if (state.writer_role != "service") {
    writer = "Сборщик не запущен — данные пишутся, только пока программа открыта.";
  } else if (!state.heartbeat) {
    writer = "Сборщик взял запись на себя, признака жизни ещё не было.";
  } else {
    std::int64_t age = 0;
    // The builtin returns true when the difference does not fit 64 bits; age is then meaningless,
    // so the heartbeat is treated as dead.
    const bool overflow = __builtin_sub_overflow(state.now, *state.heartbeat, &age);
    // A heartbeat far in the future is a wrong clock, not a sign of life.
    const bool alive = !overflow && age <= kAliveAge && age >= -qel_metrics_store::single_writer::kFutureSkew;
    writer = alive ? "Сборщик пишет данные, последний признак жизни в " + local_time_text(*state.heartbeat, offset) + "."
                   : "Сборщик писал данные, но признаков жизни нет с " + local_time_text(*state.heartbeat, offset) + ".";
  }
  // A writer that took the store has begun recording, though its first
  // batch of points may be half a minute away.
  const std::string_view none = state.writer_role ? "Записей пока нет — сбор начался, первые точки ещё не записаны. "
                                                  : "Записей пока нет — сбор ещё не начинался. ";
  // The first and last times are read only when there are points; otherwise the opening sentence
  // depends on whether a writer role has been taken at all.
  std::string summary = state.any ? "Запись с " + local_time_text(state.first, offset) + " по " + local_time_text(state.last, offset) +
                                        ". " + writer
                                  : std::string(none) + writer;
  if (state.cluster_login_unneeded) {
    summary += " У кластера 1С нет администраторов, и логин администратора кластера из настроек он отклоняет. Сеансы "
               "собираются без логина; чтобы подсказка ушла, сотрите логин на вкладке настроек «Доступы».";
  }
  // The flag follows the presence of points, not the collector: old records with a silent
  // collector still give true.
  return {state.any, std::move(summary)};
}

}  // namespace qel_exec_reports::metrics::sources
