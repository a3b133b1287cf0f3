/*
 * Prepares the step that sets up the export of performance measurements from a 1C infobase into a
 * folder: arguments, consent text, the check afterwards and the undo. Answers of earlier probes
 * arrive through prep_answer; a confirmed block stops the apply arguments, while an unknown one
 * passes and is explained in the consent text. The folder is derived from the infobase name, and
 * both apply and verification obtain it through bsp_export_dir. Apply and undo share the same base
 * arguments. Refusals travel as Russian texts for the user, and the step itself is not run here.
 */
#include "qel_executor/setup/bsp_export.hpp"

#include <array>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_executor/setup/service_user.hpp"

namespace qel_executor::setup::bsp_export {
namespace {

namespace unicode = qel_base::unicode;

// Counted in characters, not bytes, over the whole path including the root, so a Cyrillic name is
// not charged double.
constexpr std::size_t kMaxFolder = 200;
constexpr std::string_view kChooseBase = "выгрузка замеров настраивается в базе 1С — выберите базу";
constexpr std::string_view kBadName = "в имени базы в кластере есть знаки, из которых нельзя собрать каталог выгрузки";

// The view points into `value`, which must outlive it. A value that is not a string reads as
// empty, so callers treat it like a blank setting.
std::string_view trimmed_text(const Value& value) {
  return value.is_string() ? unicode::trim(value.get_ref<const std::string&>()) : std::string_view();
}

// Only a real boolean true counts. A null or the text "true" gives false, which is why an
// unanswered probe doesn't stop bsp_export_apply_args.
bool is_true(const Value& value) { return value.is_boolean() && value.get<bool>(); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1–9 and LPT1–9 name devices, with any extension.
bool is_device_name(std::string_view name) {
  // The part before the first dot decides, and without a dot the whole name is taken: "con.txt"
  // becomes "CON" and is refused, while "COM10" has five characters and passes.
  std::string stem(name.substr(0, name.find('.')));
  for (auto& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool has_bad_characters(std::string_view name) {
  // A separator in the name would change the folder's depth. Two dots in a row are refused
  // anywhere, so "a..b" fails as well.
  if (name.find_first_of("\"*/:<>?[]\\|`") != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return true;
  }
  // Walks by decoded characters because single bytes would mislead: «А» is D0 90 in UTF-8, and its
  // second byte falls into the 7F–9F control range although the letter is ordinary.
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = unicode::decode_at(name, at);
    const char32_t c = decoded.code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    at += decoded.length;
  }
  return false;
}

// Both the user and the password alias must be filled in; with one of them the base counts as
// having no administrator of its own.
bool has_own_admin(const StepContext& ctx) {
  const auto* entry = qel_exec_core::profile_mcp::find_infobase(ctx.settings, ctx.target);
  return entry != nullptr && entry->is_object() && !trimmed_text(member(*entry, "infobase_admin_user")).empty() &&
         !trimmed_text(member(*entry, "infobase_password_alias")).empty();
}

// These codes make the consent text offer a change of the base's administrator; for other codes
// that advice is left out.
bool is_access_code(std::string_view code) {
  return code == "QEL_E_AUTH_FAILED" || code == "QEL_E_PERMISSION_DENIED" || code == "QEL_E_NOT_CONFIGURED";
}

std::string lock_reason(const StepContext& ctx, std::string_view code, bool own_admin) {
  if (code == "QEL_E_AUTH_FAILED" || code == "QEL_E_PERMISSION_DENIED") {
    return own_admin ? "признак читается своей учётной записью администратора этой базы, и ей не хватило прав, или она "
                       "неверна"
                     : "признак читается учётной записью администратора базы или кластера из профиля, и ей не хватило "
                       "прав, или она неверна";
  }
  if (code == "QEL_E_NOT_CONFIGURED") {
    // has_own_admin has already found the user and alias in the profile. If rac and the cluster
    // address are set too, the text names the password missing from the key store; otherwise it
    // lists the settings that may be blank.
    const bool cluster_set = !trimmed_text(member(ctx.settings, "rac_path")).empty() &&
                             !trimmed_text(member(ctx.settings, "cluster_address")).empty();
    return own_admin && cluster_set
               ? "у этой базы задан свой администратор, а его пароля в хранилище ключей нет — задайте его заново"
               : "в профиле не заполнено нужное: путь к программе управления кластером (rac), адрес кластера или "
                 "учётная запись администратора базы";
  }
  return "чтению отказали";
}

// Goes from the least known to the most: no answer at all, an answer without the flag or a
// refusal, then a refusal with its reason. Null is worded as a profile without a cluster, the case
// in which infobase_info_args yields null arguments.
std::string lock_detail(const StepContext& ctx, const Value& info, std::string_view code, bool own_admin) {
  if (info.is_null()) return "в профиле нет кластера 1С, спросить сервер не у кого";
  const Value& denied = member(info, "denied");
  if (!denied.is_string()) return "сервер этот признак не вернул";
  const std::string reason = lock_reason(ctx, code, own_admin);
  const std::string_view answer = unicode::trim(denied.get_ref<const std::string&>());
  std::string detail = answer.empty() ? reason : fmt::format("{}. Ответ программы на этом компьютере: {}", reason, answer);
  // The caller puts a full stop after this text, so one at the end is removed to avoid doubling
  // it.
  if (detail.ends_with('.')) detail.pop_back();
  return detail;
}

}  // namespace

// Three outcomes: an error text, null when the profile has no cluster to ask, or the arguments.
// Null is not an error, so a missing cluster leaves the flag unknown without failing here.
Hooked<Value> infobase_info_args(const StepContext& ctx) {
  if (auto windows = service_user::require_windows_server(ctx.settings); !windows) {
    return std::unexpected(windows.error());
  }
  if (ctx.target.empty()) return std::unexpected(std::string(kChooseBase));
  const std::string_view cluster = trimmed_text(member(ctx.settings, "cluster_id"));
  if (cluster.empty()) return Value(nullptr);
  return Value{{"cluster_id", std::string(cluster)}, {"infobase_id", ctx.target}};
}

Hooked<Value> bsp_export_base_args(const StepContext& ctx) {
  if (auto windows = service_user::require_windows_server(ctx.settings); !windows) {
    return std::unexpected(windows.error());
  }
  if (ctx.target.empty()) return std::unexpected(std::string(kChooseBase));
  auto generation = service_user::platform_generation(ctx.settings, ctx.prep_answers);
  if (!generation) return std::unexpected(generation.error());
  return Value{{"infobase_id", ctx.target}, {"platform_version", *generation}};
}

Hooked<Value> bsp_export_apply_args(const StepContext& ctx) {
  // Both blocks are gathered before refusing, so the user learns of them in one go. The closing
  // «Ничего не меняли» holds because only arguments are being built at this point.
  std::string blockers;
  if (is_true(member(prep_answer(ctx, "infobase_info"), "scheduled_jobs_deny"))) {
    blockers += "Регламентные задания в этой базе заблокированы. Снимите блокировку — иначе выгрузка не пойдёт. ";
  }
  if (is_true(member(prep_answer(ctx, "bsp_export_status"), "external_resources_blocked"))) {
    blockers += "В этой базе заблокирована работа с внешними ресурсами. Снимите блокировку — иначе задание выгрузки не "
                "выполнится. ";
  }
  if (!blockers.empty()) return std::unexpected(blockers + "Ничего не меняли.");
  auto args = bsp_export_base_args(ctx);
  if (!args) return args;
  auto dir = bsp_export_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  if (auto inserted = insert_arg(*args, "export_dir", *dir); !inserted) return std::unexpected(inserted.error());
  return args;
}

Hooked<std::string> export_dir_of_name(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  // Windows drops a trailing dot or space from a folder name, so the folder created would differ
  // from the one asked for. "Trade." is refused rather than silently turned into "Trade".
  if (trimmed.empty() || trimmed.back() == ' ' || trimmed.back() == '.') {
    return std::unexpected("у базы в кластере пустое имя или оно кончается пробелом или точкой — каталог выгрузки не собрать");
  }
  if (has_bad_characters(trimmed) || is_device_name(trimmed)) return std::unexpected(std::string(kBadName));
  std::string folder = fmt::format("{}\\{}", kExportRoot, trimmed);
  if (unicode::count_scalars(folder) > kMaxFolder) return std::unexpected("каталог выгрузки длиннее 200 знаков");
  return folder;
}

// The name is looked up in the settings on each call, not remembered. If it changes between apply
// and verification, the expected folder changes with it.
Hooked<std::string> bsp_export_dir(const StepContext& ctx) {
  const auto infobase = qel_exec_history::infobase_label_of(ctx.settings, ctx.target);
  if (!infobase) return std::unexpected("у базы в кластере нет имени — каталог выгрузки не собрать");
  return export_dir_of_name(infobase->name);
}

Hooked<std::string> bsp_export_consent_details(const StepContext& ctx, const Value& apply_args) {
  // The folder is read from the prepared arguments, not derived again, so the user consents to the
  // same path those arguments carry.
  const std::string_view dir = member(apply_args, "export_dir").is_string()
                                   ? std::string_view(member(apply_args, "export_dir").get_ref<const std::string&>())
                                   : std::string_view();
  if (dir.empty()) return std::unexpected("каталог выгрузки не собран");
  std::string text = fmt::format(
      "Каталог выгрузки: {}. Запись задания сразу запускает выгрузку: файл появляется через несколько секунд, затем "
      "раз в час.",
      dir);
  const bool windows = member(prep_answer(ctx, "bsp_export_status"), "auth") == "windows";
  if (windows) text += " Доступ есть через учётную запись Windows.";
  const Value& info = prep_answer(ctx, "infobase_info");
  // A boolean means the server did answer. A true flag is refused by bsp_export_apply_args, so
  // with the same probe answers only false gets this far and no warning is needed.
  if (member(info, "scheduled_jobs_deny").is_boolean()) return text;
  const Value& code_value = member(info, "denied_code");
  const std::string_view code =
      code_value.is_string() ? std::string_view(code_value.get_ref<const std::string&>()) : std::string_view();
  const bool own_admin = has_own_admin(ctx);
  std::string paragraph = fmt::format(
      "Не удалось проверить, не заблокированы ли в этой базе регламентные задания: {}. Выгрузку настроим; если задания "
      "заблокированы, файлов не будет — это покажет кнопка «Проверить» через минуту-другую: проверка сразу после "
      "настройки видит только запись задания. Проверить самому: консоль кластера → свойства базы → флажок «Блокировка "
      "регламентных заданий включена».",
      lock_detail(ctx, info, code, own_admin));
  // The hint about another administrator is added only if the refusal concerns access and the
  // status probe did not report Windows authentication.
  if (is_access_code(code) && !windows) {
    paragraph += fmt::format(
        " {} на экране «Что нужно для полного отчёта»: пункт «Выгрузка замеров производительности 1С», строка этой "
        "базы, кнопка «{}».",
        own_admin ? "Свою учётную запись администратора этой базы можно поправить или задать заново"
                  : "Если в этой базе другой администратор, чем в профиле, задайте его",
        "Свой администратор базы");
  }
  return text + " " + paragraph;
}

// An enabled job is not enough: the local folder must be enabled too and be the one expected for
// this base. An export pointed at another folder therefore counts as not verified.
bool bsp_export_verified(const StepContext& ctx, const Value& answer) {
  const auto dir = bsp_export_dir(ctx);
  if (!dir) return false;
  const Value& local = member(answer, "local_dir");
  if (!is_true(member(answer, "job_enabled")) || !is_true(member(answer, "local_dir_enabled")) || !local.is_string()) {
    return false;
  }
  // Both paths go through the same normalisation before comparison, so slash style alone can't
  // fail the check. An empty key is rejected before the two are compared.
  const std::string key = qel_exec_core::normalize_path_slashes(local.get_ref<const std::string&>());
  return !key.empty() && key == qel_exec_core::normalize_path_slashes(*dir);
}

Hooked<Value> bsp_export_undo_args(const StepContext& ctx, const Value& apply_answer) {
  const Value& previous = member(apply_answer, "previous");
  // Without the earlier state there is nothing to restore, so the undo is refused here instead of
  // being sent incomplete. The state itself is passed on unchanged.
  if (!previous.is_object()) return std::unexpected("ответ записи не принёс прежнее состояние выгрузки");
  auto args = bsp_export_base_args(ctx);
  if (!args) return args;
  if (auto inserted = insert_arg(*args, "previous", previous); !inserted) return std::unexpected(inserted.error());
  return args;
}

// Changes `arguments` in place and overwrites a key that is already there. On an error the value
// is left as it was.
Hooked<void> insert_arg(Value& arguments, std::string_view key, Value value) {
  if (!arguments.is_object()) return std::unexpected("аргументы собрались не объектом");
  arguments[std::string(key)] = std::move(value);
  return {};
}

}  // namespace qel_executor::setup::bsp_export
