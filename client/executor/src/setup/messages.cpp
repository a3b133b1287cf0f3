/*
 * Turns steps, tool failures and verification answers into the texts and verdicts shown to the
 * user. consent_request assembles what the user agrees to before a change, failure_text and
 * read_verify_answer interpret what came back, and moment_text words the history entry. What the
 * texts claim matters: after a timeout they must say the state is unknown, while other failures
 * may say nothing was changed. The functions keep no state; what they need comes from the step,
 * the context and the settings.
 */
#include "qel_executor/setup/messages.hpp"

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_executor/setup/techlog.hpp"

namespace qel_executor::setup {
namespace {

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched string,
// such as ] to ]], does not loop. The searched string must not be empty, since an empty one is
// found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

SetupRefusal failed(std::string text) { return {ChangeOutcome::Failed, std::move(text), std::nullopt}; }

std::string_view phase_timeout_text(Phase phase) {
  switch (phase) {
    case Phase::Apply: return "Сервер не ответил вовремя — неизвестно, прошло ли изменение; нажмите «Проверить».";
    case Phase::Undo:
      return "Сервер не ответил вовремя — неизвестно, вернулось ли прежнее состояние; нажмите «Проверить».";
    case Phase::Verify: return "Проверка не ответила вовремя — попробуйте ещё раз.";
  }
  return {};
}

// Splits an unconfirmed log folder into two causes. Status unknown means the service account or
// its rights could not be determined, and the server's detail is quoted if it is more than blanks.
// Any other status, a missing one included, gets the advice to create the folder and grant rights.
verdict::NotVerified techlog_dir_reason(const Value& answer) {
  const Value& status = member(answer, "techlog_dir_status");
  if (status != "unknown") {
    return {"Каталог журнала не найден или права службы 1С на запись не подтверждены. Создайте каталог на сервере, "
            "дайте учётной записи службы 1С права записи и прохода по родительским каталогам и нажмите «Проверить»."};
  }
  const Value& detail = member(answer, "techlog_dir_detail");
  std::string reason = "сервер не сообщил причину";
  if (detail.is_string() && !qel_base::unicode::trim(detail.get_ref<const std::string&>()).empty()) {
    reason = std::string(qel_base::unicode::trim(detail.get_ref<const std::string&>()));
  }
  return {fmt::format("Не удалось определить учётную запись службы 1С или проверить её права (причина: {}). "
                      "Убедитесь, что служба агента сервера 1С установлена и запущена, и повторите.",
                      reason)};
}

}  // namespace

std::expected<ConsentRequest, SetupRefusal> consent_request(const StepContext& ctx, const Value& apply_args,
                                                            std::optional<std::string_view> db_name) {
  const SetupStep& step = *ctx.step;
  ConsentRequest request{.title = "Изменить настройку", .step_id = step.id};
  if (step.id == "techlog") {
    // The folder is resolved before consent is asked, so the user agrees to a definite path; if it
    // cannot be resolved, no request is made.
    auto dir = techlog::resolve_techlog_dir(ctx);
    if (!dir) return std::unexpected(failed(dir.error()));
    request.techlog_dir = *dir;
  }
  const std::string_view password_note = step.needs_admin_password
                                             ? "Попросим ввести пароль администратора один раз — он не сохраняется."
                                             : "Отдельный пароль не спрашиваем.";
  const std::string summary =
      fmt::format("{}.\nЧто меняем: {}\nЗачем: {}\nЦена: {}\nПрава: {} {}\nКак отменить: {}", step.title,
                  joined(step.what_changes), step.why, step.cost, step.rights, password_note, step.how_to_undo);
  // Placeholders are filled before the step's own details are added, so text returned by
  // consent_details is not searched for the database placeholder.
  request.summary = target_text(summary, ctx.target, ctx.settings, db_name);
  if (step.actions) {
    request.server = step.actions->server;
    request.apply_tool = step.actions->apply_tool;
    auto details = step.actions->consent_details(ctx, apply_args);
    if (!details) return std::unexpected(failed(details.error()));
    request.summary += "\n" + *details;
  }
  return request;
}

// A step that needs no administrator gets nullopt even when a login was supplied, so the
// credentials travel no further than necessary. A step that needs one is refused before anything
// is changed if the login is absent.
std::expected<std::optional<AdminLogin>, SetupRefusal> admin_credentials(const SetupStep& step,
                                                                         const std::optional<AdminLogin>& admin) {
  if (!step.needs_admin_password) return std::nullopt;
  if (!admin) return std::unexpected(failed("Нужны имя и пароль администратора — введите их в окне; ничего не меняли."));
  return admin;
}

// Missing rights and an unsupported library version lead to the manual instruction; everything
// else is a plain failure.
SetupRefusal failure_text(const ToolFailure& failure, Phase phase) {
  const std::string_view code = failure.code ? std::string_view(*failure.code) : std::string_view();
  if (code == "QEL_E_PERMISSION_DENIED") {
    return {ChangeOutcome::NeedsInstruction,
            fmt::format("У программы не хватает прав сделать это самой — ничего не изменено. {} Ответ программы на "
                        "этом компьютере: {}",
                        "Ниже инструкция, как сделать вручную.", failure.message),
            std::nullopt};
  }
  // Handled apart from the general case below, whose text promises that nothing was changed. After
  // a timeout the write may have gone through, so that promise cannot be made.
  if (code == "QEL_E_TIMEOUT") return failed(fmt::format("{} {}", phase_timeout_text(phase), failure.message));
  if (code == "QEL_E_BSP_VERSION_UNSUPPORTED") {
    return {ChangeOutcome::NeedsInstruction,
            fmt::format("Версия БСП программе незнакома — {} Ответ программы на этом компьютере: {}",
                        "настраивать выгрузку она не будет, и выключить её тем же способом тоже нельзя. Ничего не "
                        "изменено. Ниже инструкция, как включить и как выключить выгрузку руками.",
                        failure.message),
            std::nullopt};
  }
  return failed(fmt::format("Не получилось — ничего не изменено: {}", failure.message));
}

// The step must have actions, since they are dereferenced without a test. The step's own check
// decides first; the later branches only explain why it said no.
VerifyVerdict read_verify_answer(const StepContext& ctx, const std::expected<Value, ToolFailure>& result) {
  const StepActions& actions = *ctx.step->actions;
  if (!result) {
    // For a step that supplies not_set_text, a rejected login means the user has not been set up
    // yet, so it is reported as not verified rather than as a failed check.
    if (result.error().code == "QEL_E_INFOBASE_AUTH_FAILED" && actions.not_set_text) {
      return verdict::NotVerified{std::string(*actions.not_set_text)};
    }
    return verdict::Failed{failure_text(result.error(), Phase::Verify)};
  }
  const Value& answer = *result;
  const bool windows = member(answer, "auth") == "windows";
  if (actions.verify_check(ctx, answer)) return verdict::Verified{windows};
  if (ctx.step->id == "techlog" && !techlog::techlog_dir_confirmed(answer)) return techlog_dir_reason(answer);
  // For example, the profile names the service user with a password alias, but the server reports
  // a Windows login. verify_verdict rejects that, and this verdict tells the user that only
  // Windows access works.
  if (ctx.step->id == "service_user" && windows) return verdict::WindowsAccessOnly{};
  return verdict::NotVerified{};
}

std::string target_text(std::string_view text, std::string_view target, const Value& settings,
                        std::optional<std::string_view> db_name) {
  std::string out(text);
  // The name stands inside [] of SQL Server statements.
  if (db_name) out = replace_all(std::move(out), "<имя базы>", replace_all(std::string(*db_name), "]", "]]"));
  const auto infobase = qel_exec_history::infobase_label_of(settings, target);
  if (infobase && !infobase->name.empty()) return fmt::format("База: {}.\n{}", infobase->name, out);
  return out;
}

SetupRefusal append_detail(SetupRefusal refusal, std::optional<std::string_view> detail) {
  if (detail) {
    const auto trimmed = qel_base::unicode::trim(*detail);
    if (!trimmed.empty()) refusal.summary += " " + std::string(trimmed);
  }
  return refusal;
}

// The kinds differ in who made the change and whether it can be undone by button. UnknownConfirmed
// covers a write that got no answer but was verified later, so there is no earlier state to return
// to.
qel_metrics_store::Moment moment_text(MomentKind kind, const SetupStep& step, std::string_view target,
                                      std::optional<std::string_view> detail, const Value& settings,
                                      std::int64_t now) {
  qel_metrics_store::Moment moment{.kind = "settings_change", .level = "info", .source = "setup", .ts = now};
  switch (kind) {
    case MomentKind::AppliedWithConsent:
      moment.title = fmt::format("Изменение настроек: {}", step.title);
      moment.details = "Сделала программа по кнопке «Настроить» с согласия пользователя; «Выключить» вернёт прежнее "
                       "состояние.";
      break;
    case MomentKind::UndoneByButton:
      moment.title = fmt::format("Отмена изменения настроек: {}", step.title);
      moment.details = "Возвращено прежнее состояние по кнопке «Выключить».";
      break;
    case MomentKind::EmergencyOff:
      // The only kind raised above info, because the program acted without asking at that moment.
      // It is also the only one that puts detail into the text.
      moment.level = "warn";
      moment.title = fmt::format("Аварийное выключение: {}", step.title);
      moment.details = fmt::format(
          "Программа сама, без вопроса, вернула прежнее состояние: {}. Согласие на такое выключение дано при "
          "включении кнопкой «Настроить».",
          detail.value_or(""));
      break;
    case MomentKind::DoneByHand:
      moment.title = fmt::format("Изменение настроек: {}", step.title);
      moment.details = "Сделано вручную по инструкции; проверка программы подтвердила результат.";
      break;
    case MomentKind::UnknownConfirmed:
      moment.title = fmt::format("Изменение настроек: {}", step.title);
      moment.details = "Сделала программа по кнопке «Настроить»: ответа сервер не дал, проверка подтвердила результат. "
                       "Прежнего состояния нет — вернуть как было только по инструкции.";
      break;
  }
  // Ties the entry to its infobase by label and adds the name to the title; when the target has no
  // label in the settings, the title stays general.
  if (const auto infobase = qel_exec_history::infobase_label_of(settings, target)) {
    moment.title = fmt::format("{} — база {}", moment.title, infobase->name);
    moment.infobase = infobase->label;
  }
  return moment;
}

}  // namespace qel_executor::setup
