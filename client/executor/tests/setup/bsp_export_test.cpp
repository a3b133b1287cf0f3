// Hooks of the key-operation export step.
#include <gtest/gtest.h>

#include "qel_executor/setup/bsp_export.hpp"

namespace qel_executor::setup::bsp_export {
namespace {

// Expected for a name with a forbidden character and for a reserved device name alike, so "a:b"
// and "CON" in the table below share one text.
constexpr std::string_view kChars = "в имени базы в кластере есть знаки, из которых нельзя собрать каталог выгрузки";
// In the table this is met through "base.". A trailing space does not lead here: "  Зарплата " is
// trimmed first and gives a folder.
constexpr std::string_view kEnd =
    "у базы в кластере пустое имя или оно кончается пробелом или точкой — каталог выгрузки не собрать";

// The three assignments come after `extra` is taken, so they win over the same keys in it, while
// other keys such as `cluster_id` pass through. The profile holds one infobase, the given entry.
Value profile(Value entry, Value extra = Value::object()) {
  extra["server_os"] = "Windows";
  extra["platform_version"] = "8.3.24.1467";
  extra["infobases"] = Value::array({std::move(entry)});
  return extra;
}

// The default target `ib1` matches the id that the entries below mostly carry, so a test changes
// the target or the id when it wants no match. The leading nullptr means the hooks tested here
// have to manage with settings and answers.
StepContext context(Value settings, Value answers = Value::object(), std::string target = "ib1") {
  return StepContext{nullptr, std::move(target), Value::object(), std::move(settings), std::move(answers)};
}

TEST(BspExportDir, FolderRules) {
  struct Case {
    std::string name;
    // Holds either the folder or the refusal text, so one EXPECT_EQ covers both outcomes.
    Hooked<std::string> folder;
  };
  // 182 letters of two bytes each in UTF-8, 364 bytes in all. The name is still accepted below,
  // which shows that the limit of 200 counts characters and not bytes.
  const std::string cyrillic_182 = [] {
    std::string s;
    for (int i = 0; i < 182; ++i) s += "б";
    return s;
  }();
  // The length edge: `C:\qel_bsp_export\` takes 18 characters, so a name of 182 gives exactly 200
  // and passes, while 183 gives 201 and is refused. Reserved names match in any case and also
  // before a dot ("nul.base"), but as whole names: COM0 and CONSOLE pass. The literal with \x85 is
  // split in two because the hex escape would otherwise swallow the "b" after it.
  const std::vector<Case> cases = {
      {"Бухгалтерия", R"(C:\qel_bsp_export\Бухгалтерия)"},
      {"  Зарплата ", R"(C:\qel_bsp_export\Зарплата)"},
      {"base.", std::unexpected(std::string(kEnd))},
      {"a:b", std::unexpected(std::string(kChars))},
      {"a..b", std::unexpected(std::string(kChars))},
      {"a\tb", std::unexpected(std::string(kChars))},
      {"a\xC2\x85" "b", std::unexpected(std::string(kChars))},
      {"a[1]", std::unexpected(std::string(kChars))},
      {"a`b", std::unexpected(std::string(kChars))},
      {"CON", std::unexpected(std::string(kChars))},
      {"nul.base", std::unexpected(std::string(kChars))},
      {"Com7", std::unexpected(std::string(kChars))},
      {"LPT9", std::unexpected(std::string(kChars))},
      {"COM0", R"(C:\qel_bsp_export\COM0)"},
      {"CONSOLE", R"(C:\qel_bsp_export\CONSOLE)"},
      {std::string(182, 'x'), std::string(R"(C:\qel_bsp_export\)") + std::string(182, 'x')},
      {std::string(183, 'x'), std::unexpected(std::string("каталог выгрузки длиннее 200 знаков"))},
      {cyrillic_182, std::string(R"(C:\qel_bsp_export\)") + cyrillic_182},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bsp_export_dir(context(profile(Value{{"id", "ib1"}, {"name", c.name}}))), c.folder) << c.name;
  }
  // No name, a blank name and no entry for the target id end in the same refusal, so a caller
  // cannot tell a nameless base from an absent one.
  for (const Value& entry : {Value{{"id", "ib1"}}, Value{{"id", "ib1"}, {"name", "  "}}, Value{{"id", "other"}}}) {
    EXPECT_EQ(bsp_export_dir(context(profile(entry))).error(), "у базы в кластере нет имени — каталог выгрузки не собрать");
  }
}

TEST(BspExportArgs, CallsApplyAndUndo) {
  // The padded " c1 " comes back as "c1" in the arguments, and the version 8.3.24.1467 from
  // `profile` is cut to "8.3".
  const Value settings = profile(Value{{"id", "ib1"}, {"name", "Бух"}}, Value{{"cluster_id", " c1 "}});
  EXPECT_EQ(infobase_info_args(context(settings)), (Value{{"cluster_id", "c1"}, {"infobase_id", "ib1"}}));
  // Without a `cluster_id` the hook succeeds with null arguments instead of failing; an empty
  // target, next, is an error.
  EXPECT_TRUE(infobase_info_args(context(profile(Value{{"id", "ib1"}})))->is_null());
  EXPECT_EQ(infobase_info_args(context(settings, Value::object(), "")).error(),
            "выгрузка замеров настраивается в базе 1С — выберите базу");
  EXPECT_EQ(bsp_export_base_args(context(settings)), (Value{{"infobase_id", "ib1"}, {"platform_version", "8.3"}}));
  EXPECT_EQ(bsp_export_apply_args(context(settings)),
            (Value{{"infobase_id", "ib1"}, {"platform_version", "8.3"}, {"export_dir", R"(C:\qel_bsp_export\Бух)"}}));
  // Both blocks at once: the refusal joins the two explanations in this order and closes by saying
  // that nothing was changed.
  const Value blocked{{"infobase_info", {{"scheduled_jobs_deny", true}}},
                      {"bsp_export_status", {{"external_resources_blocked", true}}}};
  EXPECT_EQ(bsp_export_apply_args(context(settings, blocked)).error(),
            "Регламентные задания в этой базе заблокированы. Снимите блокировку — иначе выгрузка не пойдёт. В этой базе "
            "заблокирована работа с внешними ресурсами. Снимите блокировку — иначе задание выгрузки не выполнится. "
            "Ничего не меняли.");
  // Undo takes `previous` from the answer of the write and passes it on untouched. A null there is
  // an error, as there would be no state to go back to.
  EXPECT_EQ(bsp_export_undo_args(context(settings), Value{{"previous", {{"job", false}}}}),
            (Value{{"infobase_id", "ib1"}, {"platform_version", "8.3"}, {"previous", {{"job", false}}}}));
  EXPECT_EQ(bsp_export_undo_args(context(settings), Value{{"previous", nullptr}}).error(),
            "ответ записи не принёс прежнее состояние выгрузки");
  Value not_object = Value::array();
  EXPECT_EQ(insert_arg(not_object, "k", 1).error(), "аргументы собрались не объектом");
}

TEST(BspExportVerify, JobAndFolder) {
  const auto ctx = context(profile(Value{{"id", "ib1"}, {"name", "Бухгалтерия"}}));
  // Same folder as the expected `C:\qel_bsp_export\Бухгалтерия`, though slashes, letter case and
  // the trailing slash differ; the comparison has to see through all three.
  const Value ok{{"job_enabled", true}, {"local_dir_enabled", true}, {"local_dir", "c:/QEL_BSP_EXPORT/Бухгалтерия/"}};
  EXPECT_TRUE(bsp_export_verified(ctx, ok));
  // Each pair spoils one field of a good answer. The string "true" does not count as true, and a
  // number in `local_dir` fails the check without an exception.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Value>>{
           {"job_enabled", false}, {"local_dir_enabled", "true"}, {"local_dir", "C:\\other"}, {"local_dir", 1}}) {
    Value answer = ok;
    answer[key] = value;
    EXPECT_FALSE(bsp_export_verified(ctx, answer)) << key;
  }
  // The name "a:b" yields no folder to compare with, so even a good answer is not verified.
  EXPECT_FALSE(bsp_export_verified(context(profile(Value{{"id", "ib1"}, {"name", "a:b"}})), ok));
}

constexpr std::string_view kHead =
    "Каталог выгрузки: C:\\qel_bsp_export\\Бух. Запись задания сразу запускает выгрузку: файл появляется через "
    "несколько секунд, затем раз в час.";

// Starts with a space because it is glued to the text before it, and adds the full stop after
// `detail` itself, so callers pass `detail` without one.
std::string lock_paragraph(std::string_view detail) {
  return " Не удалось проверить, не заблокированы ли в этой базе регламентные задания: " + std::string(detail) +
         ". Выгрузку настроим; если задания заблокированы, файлов не будет — это покажет кнопка «Проверить» через "
         "минуту-другую: проверка сразу после настройки видит только запись задания. Проверить самому: консоль "
         "кластера → свойства базы → флажок «Блокировка регламентных заданий включена».";
}

std::string hint(std::string_view lead) {
  return " " + std::string(lead) +
         " на экране «Что нужно для полного отчёта»: пункт «Выгрузка замеров производительности 1С», строка этой базы, "
         "кнопка «Свой администратор базы».";
}

TEST(BspExportConsent, ExplainsWhyTheLockWasNotRead) {
  // The details name the folder from these arguments and do not rebuild it from the profile: the
  // last check empties `export_dir` and gets an error though the base has a good name.
  const Value args{{"export_dir", R"(C:\qel_bsp_export\Бух)"}};
  const Value plain = profile(Value{{"id", "ib1"}, {"name", "Бух"}});
  // The id " IB1 " still has to be found for the target `ib1`, so the lookup ignores padding and
  // case. Were it missed, the case with its own administrator below would get another text.
  const Value own = profile(Value{{"id", " IB1 "}, {"name", "Бух"}, {"infobase_admin_user", "a"},
                                  {"infobase_password_alias", "x::a"}},
                            Value{{"rac_path", "rac"}, {"cluster_address", "srv"}});
  // With `auth` left null the status answer is absent altogether, which is how the cases without
  // the sentence about Windows access are made.
  auto denied = [](Value code, Value text, Value auth = nullptr) {
    Value answers{{"infobase_info", {{"denied_code", code}, {"denied", text}}}};
    if (!auth.is_null()) answers["bsp_export_status"] = Value{{"auth", auth}};
    return answers;
  };
  const std::string profile_reason =
      "признак читается учётной записью администратора базы или кластера из профиля, и ей не хватило прав, или она "
      "неверна";
  struct Case {
    Value settings, answers;
    std::string text;
  };
  // An absent `infobase_info` reads as a profile without a cluster, an empty one as a server that
  // did not return the flag. The denial " нет прав. " loses its padding and full stop before it is
  // quoted, and an empty denial is not quoted at all. The hint about another administrator goes
  // away once access through Windows works, and an internal failure gets none.
  const std::vector<Case> cases = {
      {plain, Value{{"infobase_info", {{"scheduled_jobs_deny", false}}}}, std::string(kHead)},
      {plain, Value{{"infobase_info", {{"scheduled_jobs_deny", false}}}, {"bsp_export_status", {{"auth", "windows"}}}},
       std::string(kHead) + " Доступ есть через учётную запись Windows."},
      {plain, Value::object(), std::string(kHead) + lock_paragraph("в профиле нет кластера 1С, спросить сервер не у кого")},
      {plain, denied("QEL_E_AUTH_FAILED", " нет прав. "),
       std::string(kHead) + lock_paragraph(profile_reason + ". Ответ программы на этом компьютере: нет прав") +
           hint("Если в этой базе другой администратор, чем в профиле, задайте его")},
      {plain, denied("QEL_E_AUTH_FAILED", "нет прав.", "windows"),
       std::string(kHead) + " Доступ есть через учётную запись Windows." +
           lock_paragraph(profile_reason + ". Ответ программы на этом компьютере: нет прав")},
      {own, denied("QEL_E_NOT_CONFIGURED", ""),
       std::string(kHead) +
           lock_paragraph("у этой базы задан свой администратор, а его пароля в хранилище ключей нет — задайте его заново") +
           hint("Свою учётную запись администратора этой базы можно поправить или задать заново")},
      {plain, denied("QEL_E_INTERNAL", "сбой"),
       std::string(kHead) + lock_paragraph("чтению отказали. Ответ программы на этом компьютере: сбой")},
      {plain, Value{{"infobase_info", Value::object()}}, std::string(kHead) + lock_paragraph("сервер этот признак не вернул")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bsp_export_consent_details(context(c.settings, c.answers), args), c.text) << c.answers.dump();
  }
  EXPECT_EQ(bsp_export_consent_details(context(plain), Value{{"export_dir", ""}}).error(), "каталог выгрузки не собран");
}

}  // namespace
}  // namespace qel_executor::setup::bsp_export
