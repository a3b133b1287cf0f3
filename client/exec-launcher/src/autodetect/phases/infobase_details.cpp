/*
 * Supplies what T2 needs for each infobase: the account to ask with, the check recorded from the
 * answer, and the Russian wording of a refusal. InfobasesPhase::run picks the credentials before a
 * request and afterwards turns the result into an admin_check or a line of the summary. The
 * summary then joins the infobases left without details into one text for the user.
 */
#include "qel_exec_launcher/autodetect/phases/infobase_details.hpp"

#include <fmt/format.h>

#include "qel_exec_launcher/autodetect/phases/answers.hpp"

namespace qel_exec_launcher::autodetect::phases::infobase_details {

using Json = nlohmann::json;

std::string explain(const ProbeError& error) {
  // Comes first because an unreachable probe says nothing about the 1C server, whatever category
  // the error has.
  if (error.unreachable) return "служебная часть приложения не ответила";
  switch (error.category) {
    case FailureCategory::DnsFailure:
    case FailureCategory::NetworkRefused:
      return "сервер не ответил";
    case FailureCategory::AuthFailure:
      return "учётка администратора инфобазы не подошла";
    case FailureCategory::InsufficientPrivileges:
      return "не хватило прав у администратора инфобазы";
    case FailureCategory::CredentialsMissing:
      return "нужна учётная запись к серверу";
    case FailureCategory::SettingMissing:
      if (error.setting) return fmt::format("не заполнена настройка: {}", *error.setting);
      return "не заполнена обязательная настройка подключения";
    case FailureCategory::OdbcDriverMissing:
      return "на этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с "
             "сайта Microsoft и повторите проверку";
    default:
      return "не получилось спросить";
  }
}

// Only a wrong login or missing rights is a verdict on the account. For other errors, such as a
// DNS failure, there is no check to record, and the reason appears in the summary text alone.
std::optional<Json> refused_check(const ProbeError& error) {
  if (error.category == FailureCategory::AuthFailure) return Json{{"state", "login_failed"}, {"detail", explain(error)}};
  if (error.category == FailureCategory::InsufficientPrivileges) {
    return Json{{"state", "no_rights"}, {"detail", explain(error)}};
  }
  return std::nullopt;
}

// The null detail keeps the same two keys as a refused check.
Json answered_check() { return Json{{"state", "ok"}, {"detail", nullptr}}; }

CredentialView credentials_for(const RunInput& input, std::string_view infobase_id) {
  for (const auto& own : input.infobase_admins) {
    // The first matching entry is taken whole: an empty password in it is not filled from the
    // common administrator. Case is ignored, but spaces are not trimmed.
    if (equals_ignoring_ascii_case(own.infobase_key, infobase_id)) return {own.login, own.password};
  }
  return {login_of(input.infobase_admin), password_of(input.infobase_admin)};
}

std::string label_of(const Json& infobase) {
  const auto name = infobase.find("name");
  if (name != infobase.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    return name->get<std::string>();
  }
  // value() throws when id is present but not a string; T2 has checked the ids by the time it
  // calls this.
  return infobase.value("id", std::string());
}

// Refusals come first, then slow infobases, then one line counting those not reached. One refusal,
// one slow infobase and 3 not reached give three parts joined by "; ". When there is nothing to
// tell the result is empty, and T2 leaves its field out.
std::optional<std::string> DetailsSummary::text() const {
  std::vector<std::string> lines = refused;
  for (const auto& label : slow) lines.push_back(fmt::format("{} — сервер 1С отвечал медленно", label));
  if (not_reached > 0) {
    lines.push_back(fmt::format(
        "по остальным ({}) не успели спросить: сервер 1С отвечал медленно, подробности доберутся при следующем сборе "
        "списка",
        not_reached));
  }
  if (lines.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(lines, "; "));
}

}  // namespace qel_exec_launcher::autodetect::phases::infobase_details
