// How the refresh judges its phases, and the notes of a successful one.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "commands/profile_text.hpp"
#include "commands/access_verdict.hpp"
#include "commands/infobases.hpp"
#include "qel_base/unicode.hpp"
#include "qel_base/uuid.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::infobases {
namespace {

namespace log = qel_observability;
using autodetect::FailureCategory;
using autodetect::PhaseState;
using autodetect::PhaseStatus;


// A phase without an outcome reads as skipped, so callers need no separate case for a phase that
// did not run.
PhaseStatus status_of(const Outcomes& outcomes, PhaseId phase) {
  const auto it = outcomes.find(phase);
  return it == outcomes.end() ? PhaseStatus::skipped() : it->second.status;
}

// The pointer refers into `outcomes` and must not outlive it; null means the phase has no outcome.
const autodetect::Fields* fields_of(const Outcomes& outcomes, PhaseId phase) {
  const auto it = outcomes.find(phase);
  return it == outcomes.end() ? nullptr : &it->second.fields;
}

// The user gets a short reason, so the full status is kept in the log for diagnosis.
void log_step(PhaseId phase, const PhaseStatus& status) {
  log::warn(kIpcTarget, "profile.refresh_infobases: шаг не прошёл", {{"phase", autodetect::label(phase)}, {"status", autodetect::status_debug(status)}});
}

// Other, and a value outside the listed categories, leave the switch and get the closing "unknown"
// text. A missing setting is named when the failure carries its name.
std::string category_reason(const autodetect::PhaseFailure& failure) {
  switch (failure.category) {
    case FailureCategory::DnsFailure: return "имя сервера не разрешилось";
    case FailureCategory::NetworkRefused: return "сервер отклонил соединение";
    case FailureCategory::AuthFailure: return "учётка или пароль не подошли";
    case FailureCategory::CertificateUntrusted: return "сертификат сервера не прошёл проверку";
    case FailureCategory::InsufficientPrivileges: return "у учётки не хватило прав";
    case FailureCategory::HostKeyMismatch: return "ключ узла сервера изменился";
    case FailureCategory::OsUndetermined: return "не вышло определить систему сервера";
    case FailureCategory::CredentialsMissing: return "в профиле нет учётной записи к серверу";
    case FailureCategory::SettingMissing:
      if (failure.setting) return fmt::format("в профиле среды не заполнена настройка: {}", *failure.setting);
      return "в профиле среды не заполнена обязательная настройка";
    case FailureCategory::OdbcDriverMissing: return std::string(access_check::kOdbcMissing);
    case FailureCategory::Other: break;
  }
  return "причина неизвестна";
}

// Both texts answer the same refusal by the cluster. The flag decides whether the user is told to
// correct the administrator in the profile or to enter one for the first time.
std::string admin_reason(bool cluster_admin) {
  if (cluster_admin) {
    return "кластер 1С не принял администратора кластера из профиля. Если его пароль сменился, введите новый: «Настройки» → «Доступы» "
           "→ «Пароль администратора кластера 1С». Если у кластера администраторов нет вовсе, сотрите логин в строке «Логин "
           "администратора кластера 1С» там же";
  }
  return "кластер 1С требует вход администратора кластера, а в профиле среды он не указан. Впишите логин и пароль: «Настройки» → "
         "«Доступы» → «Логин администратора кластера 1С» и «Пароль администратора кластера 1С»";
}

// The trimmed id in its canonical form; none for any other form.
std::optional<qel_base::Uuid> canonical_id(const Value& element) {
  // A missing or non-string id becomes an empty text, which then has to pass the same parse as the
  // others.
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find("id");
  const std::string_view id = it != element.end() && it->is_string() ? qel_base::unicode::trim(it->get_ref<const std::string&>()) : "";
  const auto parsed = qel_base::Uuid::parse(id);
  // Parsing alone could let through another spelling of the same UUID. Comparing with the printed
  // form turns such a spelling down, while letter case and surrounding spaces are forgiven.
  if (!parsed || !autodetect::phases::equals_ignoring_ascii_case(parsed->to_string(), id)) return std::nullopt;
  return *parsed;
}

}  // namespace

// Must be called for a status that is not ok: what is neither a timeout nor a failure is explained
// as the previous step not having passed.
std::string failure_reason(const PhaseStatus& status) {
  switch (status.state()) {
    case PhaseState::Timeout: return "сервер не ответил в отведённое время";
    case PhaseState::Failed: {
      const auto& failure = *status.failure();
      // When the phase could not be reached at all, its category is ignored, since it would blame
      // the server or the login instead.
      if (failure.unreachable) return "служебная часть приложения не ответила";
      return category_reason(failure);
    }
    default: return "предыдущий шаг не прошёл";
  }
}

// An empty result means that the phase passed. Otherwise the detail is the prefix, a colon and the
// reason, for example "кластер 1С не ответил: сервер не ответил в отведённое время" after a
// timeout.
std::optional<RefreshFailure> step_failure(const Outcomes& outcomes, PhaseId phase, std::string_view step, std::string_view prefix) {
  const PhaseStatus status = status_of(outcomes, phase);
  if (status.is_ok()) return std::nullopt;
  log_step(phase, status);
  return RefreshFailure{std::string(step), fmt::format("{}: {}", prefix, failure_reason(status))};
}

Refreshed<Value> check_cluster_and_list(const Outcomes& outcomes, bool cluster_admin) {
  // T1 is judged before T2, so a cluster that did not answer is reported as step "cluster" and not
  // as a fault of the list.
  if (auto failure = step_failure(outcomes, PhaseId::T1, "cluster", "кластер 1С не ответил")) return std::unexpected(*std::move(failure));
  const PhaseStatus listing = status_of(outcomes, PhaseId::T2);
  // step_failure is not used here because a refused login needs the longer advice of admin_reason
  // instead of the general category text.
  if (!listing.is_ok()) {
    log_step(PhaseId::T2, listing);
    const auto* failure = listing.failure();
    // An unreachable failure keeps its own wording even if its category says AuthFailure.
    const bool refused = failure != nullptr && failure->category == FailureCategory::AuthFailure && !failure->unreachable;
    const std::string reason = refused ? admin_reason(cluster_admin) : failure_reason(listing);
    return std::unexpected(RefreshFailure{"infobases", fmt::format("список баз не собрался: {}", reason)});
  }
  // One answer serves every malformed shape: no fields, no array, an id that is not canonical, or
  // a repeated id. A single bad element rejects the whole list, so a partial list does not replace
  // the stored one.
  const RefreshFailure malformed{"infobases", "список баз пришёл не того вида"};
  const auto* fields = fields_of(outcomes, PhaseId::T2);
  if (fields == nullptr) return std::unexpected(malformed);
  const auto list = fields->find("infobases");
  if (list == fields->end() || !list->second.is_array()) return std::unexpected(malformed);
  // The set holds parsed values, not texts, so two spellings of an id that differ in letter case
  // count as a repeat. Merging looks up stored entries by id, and a repeat would give two new
  // entries the settings of one stored entry. An empty array passes.
  std::set<qel_base::Uuid> seen;
  for (const Value& element : list->second) {
    const auto id = canonical_id(element);
    if (!id || !seen.insert(*id).second) return std::unexpected(malformed);
  }
  return list->second;
}

std::optional<RefreshFailure> check_journals(const Outcomes& outcomes, std::size_t count, std::size_t with_journal) {
  // One journal is enough: with 5 infobases and 1 journal the refresh goes on, with 5 and 0 it is
  // refused. An empty list has no journals to miss.
  if (count == 0 || with_journal != 0) return std::nullopt;
  // The earlier phase is asked first so that a failed connection is named as the cause, not the
  // search that depended on it. If both phases passed and still found nothing, the last refusal
  // below applies.
  if (auto failure = step_failure(outcomes, PhaseId::T3, "journals", "к серверу 1С не получилось подключиться, каталоги журналов не найдены")) {
    return failure;
  }
  if (auto failure = step_failure(outcomes, PhaseId::T5, "journals", "каталоги журналов на сервере не нашлись")) return failure;
  return RefreshFailure{"journals",
                        "ни у одной базы не нашлось каталога журнала регистрации на сервере —          история по ним читаться не "
                        "будет, поэтому список не записан"};
}

// The note is optional, so a missing or non-text field simply yields none and does not fail the
// refresh.
std::optional<std::string> no_details_note(const Outcomes& outcomes) {
  const auto* fields = fields_of(outcomes, PhaseId::T2);
  if (fields == nullptr) return std::nullopt;
  const auto it = fields->find("infobases_no_details");
  if (it == fields->end() || !it->second.is_string()) return std::nullopt;
  return fmt::format("Подробности СУБД собрались не по всем базам: {}.", it->second.get<std::string>());
}

// `input` should come from connection_settings for the same `extra`: that function leaves out
// infobase administrators whose password is empty, and the comparison here finds exactly those
// gaps.
std::optional<std::string> admins_without_password_note(const Value& extra, const RunInput& input) {
  namespace profile_mcp = qel_exec_core::profile_mcp;
  std::vector<std::string> names;
  const auto list = extra.find("infobases");
  profile_mcp::Entries rest = list == extra.end() ? profile_mcp::Entries() : profile_mcp::entries_of(*list);
  // Each round resumes just behind the entry found, as the pointer lies inside `rest`; without the
  // step forward the same entry would be found again.
  while (const Value* entry = profile_mcp::first_admin_infobase_not_in(rest, input.infobase_admins,
                                                                        &autodetect::InfobaseCredential::infobase_key)) {
    const std::string name = trimmed_text(*entry, "name");
    // An unnamed infobase is listed by its id so that the note still tells which one is meant.
    names.emplace_back(name.empty() ? profile_mcp::entry_id(*entry) : name);
    rest = rest.subspan(static_cast<std::size_t>(entry - rest.data()) + 1);
  }
  if (names.empty()) return std::nullopt;
  return fmt::format(
      "Свой администратор задан, а пароля в хранилище нет — базы: {}. Сведения о них спрошены под общим администратором; задайте "
      "своего заново на экране «Что нужно для полного отчёта» (пункт «Выгрузка замеров производительности 1С», кнопка «Свой "
      "администратор базы»).",
      fmt::join(names, ", "));
}

// Two notes are joined by one space; a single note passes unchanged, and two empty ones give none.
std::optional<std::string> join_notes(std::optional<std::string> first, std::optional<std::string> second) {
  if (first && second) return *first + " " + *second;
  return first ? first : second;
}

}  // namespace qel_executor::commands::infobases
