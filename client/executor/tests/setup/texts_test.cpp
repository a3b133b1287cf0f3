// Card texts of the steps, byte for byte, at the places where a slip is
// easiest: quotes, dashes, figures with commas, backslashes.
#include <gtest/gtest.h>

#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup {
namespace {

// Maps the field name of a table row to the text of the step, so that one loop can check them all.
// Names that match no branch end at rights, so a new field needs its own branch before a row may
// use it.
std::string_view field(const SetupStep& step, std::string_view name) {
  // The prefix "what_changes[" is 13 characters long, so name[13] is the index digit:
  // "what_changes[2]" gives '2' - '0' = 2. One digit is read, which limits the index to 0–9, and
  // at() throws if the step has fewer entries.
  if (name.starts_with("what_changes[")) return step.what_changes.at(static_cast<std::size_t>(name[13] - '0'));
  if (name == "why") return step.why;
  if (name == "cost") return step.cost;
  if (name == "how_to_undo") return step.how_to_undo;
  if (name == "how_to_verify") return step.how_to_verify;
  return step.rights;
}

// The comparison is exact, so any edit to one of these texts in the catalogue, even a dash or a
// kind of quote, must be repeated here.
TEST(SetupTexts, ExactTexts) {
  struct Row {
    std::string_view step, field, text;
  };
  // Raw literals keep quotes and backslashes as typed, and with the qel delimiter a bracket
  // followed by a quote cannot end the text early. A line break inside a literal would become part
  // of the expected text, so each one stays on a single line however long it is. The views in a
  // row point at literals, which live as long as the program.
  const std::vector<Row> rows = {
      {"techlog", "what_changes[1]", R"qel(Новый logcfg.xml: журнал событий CALL (только рабочих процессов rphost), TTIMEOUT, TDEADLOCK — все, SDBL, DBMSSQL, TLOCK — только дольше 5 секунд (property name="all"), хранение — 24 часа; сами файлы журнала пишутся в каталог технологического журнала, указанный в этой карточке — на его диске нужен запас свободного места.)qel"},
      {"techlog", "rights", R"qel(Запись в каталог настроек платформы 1С (conf). Делаем сами через уже настроенное подключение к серверу — новых прав указывать не нужно. По инструкции вручную нужна учётная запись с правом записи в этот каталог — обычно администратор сервера.)qel"},
      {"query_store_storage_full", "what_changes[0]", R"qel(Хранилище запросов на базе перешло в «только чтение» само: занятое место дошло до предела MAX_STORAGE_SIZE_MB (причина в sys.database_query_store_options — readonly_reason = 65536). Если просто перевести его в запись, SQL Server тут же вернёт его в чтение — сначала нужно место.)qel"},
      {"continuous_collection", "cost", R"qel(Норма, которую сборщик обязан соблюдать: меньше 0,5 % одного ядра процессора, меньше 50 МБ памяти, запись на диск не больше 2 МБ в минуту и не больше 3 ГБ в сутки — с пониженным приоритетом, уступает 1С первой. Пока это не всегда получается: на одном из замеров вышло около 2,75 МБ в минуту (прогноз 4,3–4,4 ГБ в сутки) — причина не до конца разобрана, для первой версии программы это временно допущено. Пользователи 1С ничего не заметят: с данными 1С сборщик не работает — только читает системные счётчики и время от времени делает лёгкие запросы к СУБД о её состоянии.)qel"},
      {"service_user", "what_changes[2]", R"qel(Пароль служебного пользователя программа придумывает сама — случайный, 24 знака — и хранит только в хранилище ключей этого компьютера: ни в профиле, ни на экране его нет. Если пароль уже заведён (служебный пользователь есть в другой базе), берётся он же.)qel"},
      {"service_user", "how_to_undo", R"qel(Удаляем служебного пользователя из базы под тем же администратором — пользователя ИБ и элемент справочника «Пользователи», штатным порядком БСП — и возвращаем в профиле прежнего пользователя 1С и запись его пароля. Когда служебного пользователя не остаётся ни в одной базе, его пароль удаляется и из хранилища ключей.)qel"},
      {"bsp_export", "how_to_undo", R"qel(Кнопка «Выключить» возвращает то состояние, которое было до настройки: если задания не было, оно выключается; замеры выключаются, только если до настройки они были выключены. Каталог на диске не удаляется. Если версия БСП программе незнакома, выключить выгрузку тем же способом нельзя. Тогда в обработке «Оценка производительности», форма «Автоматический экспорт замеров производительности», снимите флажок использования задания «Экспорт оценки производительности». Либо в списке регламентных заданий выключите это задание: РегламентныеЗаданияСервер.ИзменитьЗадание с параметром Использование = Ложь. Замеры выключаются отдельно — флажок «Выполнять замеры производительности».)qel"},
      {"query_store_access", "how_to_verify", R"qel(«Проверить снова» на этом экране: у базы вместо «нет доступа» появляется состояние хранилища запросов.)qel"},
  };
  for (const auto& row : rows) {
    // The result of the lookup is dereferenced at once, so a row must name a step that exists in
    // the catalogue. The step and field are printed on failure, since the long texts alone are
    // hard to place.
    EXPECT_EQ(field(*find_setup_step(row.step), row.field), row.text) << row.step << " " << row.field;
  }
}

// Takes query_store as the model and compares the other three with it, so a change of why or
// rights in one step must be made in all four. The wording itself is not checked here.
TEST(SetupTexts, QueryStoreStepsShareWhyAndRights) {
  const auto base = find_setup_step("query_store");
  for (std::string_view id : {"query_store_read_write", "query_store_storage_full", "query_store_access"}) {
    EXPECT_EQ(find_setup_step(id)->why, base->why) << id;
    EXPECT_EQ(find_setup_step(id)->rights, base->rights) << id;
  }
}

TEST(SetupTexts, FixedVerdictTexts) {
  EXPECT_EQ(find_setup_step("service_user")->actions->not_set_text,
            "На этой базе служебный пользователь не настроен — нажмите «Настроить».");
  // The pieces join into one line of text; the space before each closing quote is what separates
  // the words at the joins.
  EXPECT_EQ(find_setup_step("bsp_export")->actions->no_output_text,
            "Проверка не прошла — пока файлов нет: первый появляется через несколько секунд после настройки, дальше "
            "раз в час. Если файлов нет и дальше — вероятно, в базе заблокированы регламентные задания или работа с "
            "внешними ресурсами.");
  // The step has actions but no text for the unset state. The test asks for an absent value, so an
  // empty string would not satisfy it.
  EXPECT_FALSE(find_setup_step("techlog")->actions->not_set_text.has_value());
}

}  // namespace
}  // namespace qel_executor::setup
