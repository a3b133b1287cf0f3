// The engine's texts to the user and the reading of verify answers.
#include <gtest/gtest.h>

#include "qel_executor/setup/messages.hpp"

namespace qel_executor::setup {
namespace {

// The spaces around the name are deliberate: the expected texts below show it trimmed, as
// "Бухгалтерия 3.0".
const Value kProfile{{"server_os", "Windows"},
                     {"infobases", Value::array({Value{{"id", "ib1"}, {"name", " Бухгалтерия 3.0 "}}})}};

// The code selects the wording and the phase refines it. A timeout has three texts, since after
// apply or undo the state is unknown, while a late verify can simply be repeated. Codes are
// compared exactly: lower-case qel_e_timeout falls through to the general text, as does a failure
// with no code.
TEST(SetupMessages, FailureTextsByCode) {
  struct Case {
    std::optional<std::string> code;
    Phase phase;
    ChangeOutcome outcome;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"QEL_E_PERMISSION_DENIED", Phase::Apply, ChangeOutcome::NeedsInstruction,
       "У программы не хватает прав сделать это самой — ничего не изменено. Ниже инструкция, как сделать вручную. "
       "Ответ программы на этом компьютере: отказ"},
      {"QEL_E_TIMEOUT", Phase::Apply, ChangeOutcome::Failed,
       "Сервер не ответил вовремя — неизвестно, прошло ли изменение; нажмите «Проверить». отказ"},
      {"QEL_E_TIMEOUT", Phase::Undo, ChangeOutcome::Failed,
       "Сервер не ответил вовремя — неизвестно, вернулось ли прежнее состояние; нажмите «Проверить». отказ"},
      {"QEL_E_TIMEOUT", Phase::Verify, ChangeOutcome::Failed, "Проверка не ответила вовремя — попробуйте ещё раз. отказ"},
      {"qel_e_timeout", Phase::Undo, ChangeOutcome::Failed, "Не получилось — ничего не изменено: отказ"},
      {"QEL_E_BSP_VERSION_UNSUPPORTED", Phase::Apply, ChangeOutcome::NeedsInstruction,
       "Версия БСП программе незнакома — настраивать выгрузку она не будет, и выключить её тем же способом тоже "
       "нельзя. Ничего не изменено. Ниже инструкция, как включить и как выключить выгрузку руками. Ответ программы на "
       "этом компьютере: отказ"},
      {std::nullopt, Phase::Apply, ChangeOutcome::Failed, "Не получилось — ничего не изменено: отказ"},
  };
  for (const auto& c : cases) {
    const auto refusal = failure_text(ToolFailure{"отказ", c.code}, c.phase);
    // Comparing the whole refusal also checks that no change id is set at this point.
    EXPECT_EQ(refusal, (SetupRefusal{c.outcome, c.text, std::nullopt})) << c.code.value_or("none");
  }
}

TEST(SetupMessages, AppendDetailTrims) {
  // The id 3 is there to show that adding a detail keeps the link to the journal row.
  const SetupRefusal base{ChangeOutcome::Failed, "Текст.", 3};
  // A detail made of spaces counts as no detail, so the summary gets no trailing space.
  EXPECT_EQ(append_detail(base, "   ").summary, "Текст.");
  EXPECT_EQ(append_detail(base, std::nullopt).summary, "Текст.");
  EXPECT_EQ(append_detail(base, "  слово  ").summary, "Текст. слово");
  EXPECT_EQ(append_detail(base, "слово").change_id, 3);
}

// Besides filling in the database name, the function puts a line with the infobase name in front
// when the target is found in the profile.
TEST(SetupMessages, TargetTextPutsInTheNames) {
  // Inside square brackets SQL Server reads a doubled closing bracket as one character. The name
  // db]x therefore becomes [db]]x]; without the doubling the identifier would end after db. Both
  // occurrences are replaced.
  EXPECT_EQ(target_text("ALTER DATABASE [<имя базы>]; [<имя базы>]", "ib1", kProfile, "db]x"),
            "База: Бухгалтерия 3.0.\nALTER DATABASE [db]]x]; [db]]x]");
  // With no database name given, the placeholder stays for the user to fill in.
  EXPECT_EQ(target_text("[<имя базы>]", "", kProfile), "[<имя базы>]");
  // The target "other" is not among the profile's infobases, so no heading line is added and the
  // text passes through unchanged.
  EXPECT_EQ(target_text("текст", "other", kProfile), "текст");
}

TEST(SetupMessages, AdminCredentials) {
  const AdminLogin admin{"Администратор", "pw"};
  const auto none = admin_credentials(*find_setup_step("techlog"), admin);
  // Two layers are read here: the outer one says there was no refusal, the inner one that there
  // are no credentials to send. A step that needs no administrator password drops the login even
  // if one was typed.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(admin_credentials(*find_setup_step("service_user"), admin)->value().user, "Администратор");
  // A missing login is a refusal for a step that needs one, and its text can promise that nothing
  // was changed.
  EXPECT_EQ(admin_credentials(*find_setup_step("bsp_export"), std::nullopt).error().summary,
            "Нужны имя и пароль администратора — введите их в окне; ничего не меняли.");
}

// A step without actions can still produce a consent text; its "how to undo" part then carries the
// SQL for the manual way back.
TEST(SetupMessages, ConsentRequestOfAnInstructionStep) {
  const auto step = find_setup_step("query_store_read_write");
  // The context holds a plain pointer to the step, so the local optional has to outlive it.
  const StepContext ctx{&*step, "ib1", Value::object(), kProfile, Value::object()};
  const auto request = consent_request(ctx, Value::object(), "Бух]");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->title, "Изменить настройку");
  EXPECT_FALSE(request->techlog_dir.has_value());
  // The text is put together from the catalogue's own strings, so rewording a step does not break
  // this test, while a changed order of the parts does.
  const std::string expected =
      "База: Бухгалтерия 3.0.\n" + std::string(step->title) + ".\nЧто меняем: " + std::string(step->what_changes[0]) +
      " " + std::string(step->what_changes[1]) + " " + std::string(step->what_changes[2]) + "\nЗачем: " +
      std::string(step->why) + "\nЦена: " + std::string(step->cost) + "\nПрава: " + std::string(step->rights) +
      " Попросим ввести пароль администратора один раз — он не сохраняется.\nКак отменить: " +
      "Возвращаем режим «только чтение»: ALTER DATABASE [<имя базы>] SET QUERY_STORE (OPERATION_MODE = READ_ONLY);";
  // The expected text is first written with placeholders and then filled in, with the closing
  // bracket of "Бух]" doubled as in target_text.
  std::string named = expected;
  // The loop ends because the inserted name does not contain the placeholder; each pass leaves one
  // fewer to find.
  for (auto at = named.find("<имя базы>"); at != std::string::npos; at = named.find("<имя базы>")) {
    named.replace(at, std::string_view("<имя базы>").size(), "Бух]]");
  }
  EXPECT_EQ(request->summary, named);
  EXPECT_EQ(request->summary.find("<имя базы>"), std::string::npos);
}

// The techlog request also carries the folder as a field of its own, next to the summary that
// shows it to the user.
TEST(SetupMessages, ConsentRequestOfTheTechlogStep) {
  const auto step = find_setup_step("techlog");
  StepContext ctx{&*step, "", Value{{"techlog_dir", R"(D:\tl)"}}, kProfile, Value::object()};
  const auto request = consent_request(ctx, Value{{"conf_dir", R"(C:\conf)"}, {"content", "<x/>"}});
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->techlog_dir, R"(D:\tl)");
  EXPECT_EQ(request->apply_tool, "apply_logcfg");
  // The settings folder comes from the prepared arguments and the log folder from the step
  // parameters; both lines follow directly after the undo text.
  EXPECT_NE(request->summary.find("\nКак отменить: " + std::string(step->how_to_undo) +
                                  "\nКаталог настроек: C:\\conf\nЖурнал будет писаться в: D:\\tl\n"),
            std::string::npos);
  EXPECT_NE(request->summary.find("Отдельный пароль не спрашиваем."), std::string::npos);
  // The path is judged by the rules of the server's system, Windows in this profile. A relative
  // path is refused before any request for consent exists.
  ctx.params["techlog_dir"] = "relative";
  EXPECT_EQ(consent_request(ctx, Value::object()).error(),
            (SetupRefusal{ChangeOutcome::Failed, "путь должен быть абсолютным для операционной системы сервера",
                          std::nullopt}));
}

// The same answer can lead to different verdicts, because the profile decides what it proves:
// which user is configured and whether a password alias is stored.
TEST(SetupMessages, VerifyVerdicts) {
  const auto service = find_setup_step("service_user");
  const StepContext su{&*service, "ib1", Value::object(), Value{{"onec_user", "1С Кел (служебный)"}}, Value::object()};
  const Value ok_windows{{"auth", "windows"}, {"password_rejected", false}, {"connected", true}};
  // These settings name no service user, so a Windows login that connected is the expected access
  // and counts as verified.
  auto verified = std::get<verdict::Verified>(read_verify_answer(
      StepContext{&*service, "ib1", Value::object(), Value::object(), Value::object()}, ok_windows));
  EXPECT_TRUE(verified.windows);
  // Now the profile names the service user and has a password alias. A Windows login shows that
  // the infobase opens, but says nothing about that password, hence the narrower verdict.
  Value with_alias = su.settings;
  with_alias["onec_password_alias"] = "a::b";
  EXPECT_TRUE(std::holds_alternative<verdict::WindowsAccessOnly>(
      read_verify_answer(StepContext{&*service, "ib1", Value::object(), with_alias, Value::object()}, ok_windows)));
  const Value password{{"auth", "password"}, {"password_rejected", false}, {"connected", true}};
  EXPECT_FALSE(std::get<verdict::Verified>(read_verify_answer(su, password)).windows);
  // For this step a login refusal means that the user is not set up, so it becomes advice and not
  // a failure. A timeout, below, stays a failure.
  EXPECT_EQ(std::get<verdict::NotVerified>(
                read_verify_answer(su, std::unexpected(ToolFailure{"нет", "QEL_E_INFOBASE_AUTH_FAILED"})))
                .reason,
            "На этой базе служебный пользователь не настроен — нажмите «Настроить».");
  EXPECT_EQ(std::get<verdict::Failed>(read_verify_answer(su, std::unexpected(ToolFailure{"нет", "QEL_E_TIMEOUT"})))
                .refusal.summary,
            "Проверка не ответила вовремя — попробуйте ещё раз. нет");

  const auto techlog = find_setup_step("techlog");
  const StepContext tl{&*techlog, "", Value{{"techlog_dir", R"(D:\tl)"}}, kProfile, Value::object()};
  // The special reading of the login error belongs to the service user step; for techlog the same
  // code gets the general failure text.
  EXPECT_EQ(std::get<verdict::Failed>(
                read_verify_answer(tl, std::unexpected(ToolFailure{"нет", "QEL_E_INFOBASE_AUTH_FAILED"})))
                .refusal.summary,
            "Не получилось — ничего не изменено: нет");
  struct Case {
    Value answer;
    std::optional<std::string> reason;
  };
  const std::string unknown_reason =
      "Не удалось определить учётную запись службы 1С или проверить её права (причина: {}). Убедитесь, что служба "
      "агента сервера 1С установлена и запущена, и повторите.";
  // This fills the one {} mark by hand: the part before it, the reason, then the rest, where
  // adding 2 skips the two braces.
  auto with = [&](std::string reason) { return unknown_reason.substr(0, unknown_reason.find("{}")) + reason +
                                               unknown_reason.substr(unknown_reason.find("{}") + 2); };
  // An empty detail is replaced by a stock reason and a padded one is trimmed. A folder that is
  // merely writable is still not verified, and there the reason is absent because the user has
  // nothing to correct in the folder.
  const std::vector<Case> cases = {
      {Value{{"techlog_dir_status", "missing"}},
       "Каталог журнала не найден или права службы 1С на запись не подтверждены. Создайте каталог на сервере, дайте "
       "учётной записи службы 1С права записи и прохода по родительским каталогам и нажмите «Проверить»."},
      {Value{{"techlog_dir_status", "unknown"}, {"techlog_dir_detail", ""}}, with("сервер не сообщил причину")},
      {Value{{"techlog_dir_status", "unknown"}, {"techlog_dir_detail", "  нет службы "}}, with("нет службы")},
      {Value{{"techlog_dir_status", "writable"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::get<verdict::NotVerified>(read_verify_answer(tl, c.answer)).reason, c.reason) << c.answer.dump();
  }
}

TEST(SetupMessages, Moments) {
  const auto step = find_setup_step("techlog");
  // An empty target means the change is not tied to an infobase, so the title has no database
  // suffix and the last field stays empty.
  const auto whole = moment_text(MomentKind::AppliedWithConsent, *step, "", std::nullopt, kProfile, 1700);
  EXPECT_EQ(whole, (qel_metrics_store::Moment{"settings_change", "info", "setup", 1700,
                                              "Изменение настроек: Технологический журнал",
                                              "Сделала программа по кнопке «Настроить» с согласия пользователя; "
                                              "«Выключить» вернёт прежнее состояние.",
                                              std::nullopt}));
  // The emergency switch-off happens without a question to the user, so it is a warning, and the
  // detail passed in is quoted as its cause.
  const auto off = moment_text(MomentKind::EmergencyOff, *step, "ib1", "на диске D: 1 ГБ", kProfile, 5);
  EXPECT_EQ(off.level, "warn");
  EXPECT_EQ(off.title, "Аварийное выключение: Технологический журнал — база Бухгалтерия 3.0");
  // The title keeps the readable name, while this field holds a key form in which the space and
  // the dot of "Бухгалтерия 3.0" have become underscores.
  EXPECT_EQ(off.infobase, "Бухгалтерия_3_0");
  EXPECT_EQ(off.details,
            "Программа сама, без вопроса, вернула прежнее состояние: на диске D: 1 ГБ. Согласие на такое выключение "
            "дано при включении кнопкой «Настроить».");
  struct Case {
    MomentKind kind;
    std::string title_start, details;
  };
  // These three kinds differ in who made the change and how it was confirmed. The last one also
  // tells the user that no earlier state was saved, so the way back is by the instruction.
  for (const Case& c : std::vector<Case>{
           {MomentKind::UndoneByButton, "Отмена изменения настроек: ", "Возвращено прежнее состояние по кнопке «Выключить»."},
           {MomentKind::DoneByHand, "Изменение настроек: ",
            "Сделано вручную по инструкции; проверка программы подтвердила результат."},
           {MomentKind::UnknownConfirmed, "Изменение настроек: ",
            "Сделала программа по кнопке «Настроить»: ответа сервер не дал, проверка подтвердила результат. Прежнего "
            "состояния нет — вернуть как было только по инструкции."}}) {
    const auto m = moment_text(c.kind, *step, "", std::nullopt, kProfile, 1);
    EXPECT_EQ(m.title, c.title_start + "Технологический журнал");
    EXPECT_EQ(m.details, c.details);
    EXPECT_EQ(m.level, "info");
  }
}

}  // namespace
}  // namespace qel_executor::setup
