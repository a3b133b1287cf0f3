/*
 * Supplies the callbacks of the service_user step: arguments for preparation, write and undo, the
 * profile patch, the consent note and the check. The step works only for a Windows server and a
 * chosen infobase, and it needs a platform version, taken from the profile or else from the
 * find_1c_paths answer. The check compares how the server logged in with what the profile asks
 * for, because a successful connection alone does not prove that the service user was used.
 */
#include "qel_executor/setup/service_user.hpp"

#include "commands/access_probe.hpp"
#include "commands/access_verdict.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"

namespace qel_executor::setup::service_user {
namespace {

using commands::access_check::platform_version_from_path;

std::string_view text_or_empty(const Value& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

using qel_exec_launcher::autodetect::phases::equals_ignoring_ascii_case;

std::optional<std::string> generation_in_profile(const Value& settings) {
  return platform_version_from_path(text_or_empty(member(settings, "platform_version")),
                                    text_or_empty(member(settings, "platform_path")));
}

std::string_view server_platform_path(const Value& prep_answers) {
  return text_or_empty(member(member(prep_answers, "find_1c_paths"), "platform_path"));
}

}  // namespace

Hooked<void> require_windows_server(const Value& settings) {
  if (equals_ignoring_ascii_case(qel_base::unicode::trim(text_or_empty(member(settings, "server_os"))), "windows")) return {};
  return std::unexpected("Внешнее соединение 1С доступно только на Windows-сервере 1d-er.");
}

// The profile wins over the server's answer. The server path is tried only when the profile gives
// no version, and if neither does, the caller gets an error instead of a default.
Hooked<std::string> platform_generation(const Value& settings, const Value& prep_answers) {
  if (auto found = generation_in_profile(settings)) return *found;
  if (const auto path = server_platform_path(prep_answers); !path.empty()) {
    if (auto found = platform_version_from_path({}, path)) return *found;
  }
  return std::unexpected(
      "версию платформы 1С (8.3 или 8.5) определить не удалось: в профиле её нет, а на сервере программа платформы не "
      "найдена");
}

Hooked<Value> find_1c_paths_args(const StepContext& ctx) {
  // Null is returned when the lookup would be of no use: no infobase is chosen, the server is not
  // Windows, or the profile already gives the version, in which case platform_generation does not
  // read the answer.
  if (ctx.target.empty() || !require_windows_server(ctx.settings) || generation_in_profile(ctx.settings)) {
    return Value(nullptr);
  }
  return Value::object();
}

Hooked<Value> service_user_args(const StepContext& ctx) {
  if (auto windows = require_windows_server(ctx.settings); !windows) return std::unexpected(windows.error());
  if (ctx.target.empty()) return std::unexpected("служебный пользователь создаётся в базе 1С — выберите базу");
  auto generation = platform_generation(ctx.settings, ctx.prep_answers);
  if (!generation) return std::unexpected(generation.error());
  return Value{{"infobase_id", ctx.target}, {"platform_version", *generation}};
}

Hooked<Value> service_user_undo_args(const StepContext& ctx, const Value& apply_answer) {
  // Undo deletes a user, so it is prepared only if the write's answer names exactly the service
  // user.
  if (text_or_empty(member(apply_answer, "user_name")) != kServiceUserName) {
    return std::unexpected("ответ записи не назвал служебного пользователя");
  }
  return service_user_args(ctx);
}

// The alias must already be in ctx.settings, put there under the step secret's profile key. It is
// written both as the login's password alias and under its own key.
Hooked<Value> service_user_profile_patch(const StepContext& ctx) {
  const std::string_view alias = text_or_empty(member(ctx.settings, "onec_service_password_alias"));
  if (alias.empty()) return std::unexpected("нет имени записи пароля служебного пользователя");
  Value patch{{"onec_user", std::string(kServiceUserName)},
              {"onec_password_alias", std::string(alias)},
              {"onec_service_password_alias", std::string(alias)}};
  // The server's path is added only when the profile gives no version, so a platform path that
  // already works is not replaced.
  if (const auto path = server_platform_path(ctx.prep_answers); !generation_in_profile(ctx.settings) && !path.empty()) {
    patch["platform_path"] = std::string(path);
  }
  return patch;
}

Hooked<std::string> service_user_consent_details(const StepContext& ctx, const Value&) {
  return precheck_note(ctx.prep_answers);
}

bool service_user_verified(const StepContext& ctx, const Value& answer) { return verify_verdict(ctx.settings, answer); }

bool uses_service_user(const Value& settings) {
  const Value& user = member(settings, "onec_user");
  return user.is_string() && user.get_ref<const std::string&>() == kServiceUserName;
}

// A blank alias counts as no password, which decides whether a Windows login is acceptable in
// verify_verdict.
bool uses_service_user_with_password(const Value& settings) {
  return uses_service_user(settings) &&
         !qel_base::unicode::trim(text_or_empty(member(settings, "onec_password_alias"))).empty();
}

// The login method has to be confirmed, the connection made and the password not rejected. Then a
// password login passes only if the profile names the service user. A Windows login passes unless
// the profile has the service user with a password, since then that password was evidently not
// what let the program in.
bool verify_verdict(const Value& settings, const Value& answer) {
  if (!commands::access_check::login_method_confirmed(answer)) return false;
  if (member(answer, "connected") != true || member(answer, "password_rejected") == true) return false;
  const Value& auth = member(answer, "auth");
  if (auth == "password") return uses_service_user(settings);
  if (auth == "windows") return !uses_service_user_with_password(settings);
  return false;
}

Hooked<std::string> precheck_note(const Value& prep_answers) {
  const Value& exists = member(member(prep_answers, "service_user_status"), "exists");
  // A missing or non-boolean value is an error, because the consent text would otherwise have to
  // guess between creating a user and changing an existing one.
  if (!exists.is_boolean()) return std::unexpected("чтение базы не сказало, есть ли служебный пользователь");
  if (exists.get<bool>()) {
    return std::string("Служебный пользователь в этой базе уже есть — программа приведёт его к описанному виду.");
  }
  return std::string("Служебного пользователя в этой базе ещё нет — программа его создаст.");
}

}  // namespace qel_executor::setup::service_user
