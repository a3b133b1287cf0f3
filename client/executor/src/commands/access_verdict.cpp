/*
 * Maps the end of one credential probe to a CheckOutcome: a verdict and text for the window, a
 * state and text for the store. timed_out takes silence, from_failure an error category and
 * from_answer a JSON reply. The reply is weighed in a fixed order: a refused password first, then
 * the proof of sign-in expected from the called tool, then whether a Windows account got in
 * instead of the password. A reply without that proof ends as Unverified, not as Ok. Nothing here
 * keeps state, so the result depends on the arguments alone.
 */
#include "commands/access_verdict.hpp"

#include <fmt/format.h>

namespace qel_executor::commands::access_check {
namespace {

using qel_exec_launcher::autodetect::FailureCategory;

// The pointer aims into `answer` and is good only while that value lives unchanged. A non-object
// answer counts as one without the key, so callers need no type check of their own.
const Value* find(const Value& answer, std::string_view key) {
  if (!answer.is_object()) return nullptr;
  const auto it = answer.find(key);
  return it == answer.end() ? nullptr : &*it;
}

bool is_true(const Value& answer, std::string_view key) {
  const Value* value = find(answer, key);
  // Only a JSON true counts: a missing key, null, 1 or the string "true" gives false, so a
  // malformed reply can't pass for a confirmation.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool windows_sign_in(const Value& answer) {
  const Value* auth = find(answer, "auth");
  return auth != nullptr && auth->is_string() && auth->get_ref<const std::string&>() == "windows";
}

// The tool's own report of a sign-in: a listed cluster, the infobase's
// details, or a DBMS connection said to be open.
std::optional<std::string_view> unconfirmed_text(std::string_view tool, const Value& answer) {
  if (tool == "test.connect_infobase") {
    if (!login_method_confirmed(answer)) return "Переходник 1С не подтвердил способ входа или итог парольной попытки.";
    if (!is_true(answer, "connected")) return "Переходник 1С не подтвердил, что внешнее соединение с базой открылось.";
    return std::nullopt;
  }
  if (tool == "infobase_list") {
    const Value* list = find(answer, "infobases");
    // An empty array is enough: the cluster let the account in and merely has no infobases to
    // list.
    if (list == nullptr || !list->is_array()) return "Переходник кластера ответил не списком баз — вход не подтверждён.";
    return std::nullopt;
  }
  if (tool == "infobase_info") {
    if (!answer.is_object()) return "Переходник кластера не прислал сведений о базе — вход не подтверждён.";
    return std::nullopt;
  }
  // The remaining tools, test.connect_db and test.connect_mssql among them, must say `connected`
  // outright.
  if (!is_true(answer, "connected")) return "Переходник СУБД не подтвердил, что вошёл в СУБД.";
  return std::nullopt;
}

// Who refused, in the words of the tool's server.
std::string rejected_text(std::string_view tool, bool typed, bool windows) {
  const std::string_view words = typed ? "введённые" : "сохранённые";
  const std::string_view note = windows ? kWindowsNote : "";
  if (tool == "infobase_list") return fmt::format("Кластер 1С отклонил {} имя или пароль. {}", words, note);
  if (tool == "test.connect_db" || tool == "test.connect_mssql") return fmt::format("СУБД отклонила {} имя или пароль. {}", words, note);
  return fmt::format("База 1С отклонила {} имя или пароль. {}", words, note);
}

// The probe's detail without the leading "QEL_E_…: " of the server's code.
std::string without_code(const std::string& detail) {
  constexpr std::string_view prefix = "QEL_E_";
  if (!detail.starts_with(prefix)) return detail;
  // For "QEL_E_AUTH: no access" the scan starts at 6, stops at the colon at 10, and the text from
  // 12 on, "no access", is returned. A code followed by anything but ": " leaves the detail whole.
  const auto end = detail.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", prefix.size());
  if (end == std::string::npos || detail.compare(end, 2, ": ") != 0) return detail;
  return detail.substr(end + 2);
}

CheckOutcome same_text(Verdict verdict, AccessState state, std::string text) {
  return CheckOutcome{verdict, text, state, text};
}

}  // namespace

bool login_method_confirmed(const Value& answer) {
  const Value* auth = find(answer, "auth");
  const Value* rejected = find(answer, "password_rejected");
  if (auth == nullptr || !auth->is_string() || rejected == nullptr || !rejected->is_boolean()) return false;
  const auto& method = auth->get_ref<const std::string&>();
  // With "windows" the value of `password_rejected` doesn't matter here, only that it is a
  // boolean; from_answer has already turned a true one into Rejected before it asks.
  if (method == "windows") return true;
  return method == "password" && !rejected->get<bool>();
}

CheckOutcome unverified(std::string text) { return same_text(Verdict::Unverified, AccessState::Unverified, std::move(text)); }

CheckOutcome timed_out(std::chrono::seconds limit) { return unverified(fmt::format("сервер не ответил за {} секунд", limit.count())); }

CheckOutcome from_failure(const qel_exec_launcher::autodetect::ProbeError& failure, const RequestShape& shape) {
  const std::string shown = without_code(failure.detail);
  const std::string_view server = shape.dbms ? "сервер СУБД" : "сервер 1С";
  switch (failure.category) {
    case FailureCategory::AuthFailure:
      // The window gets the server's own words without the code, the store a fixed sentence that
      // names only the kind of server.
      return CheckOutcome{Verdict::Rejected, shown, AccessState::LoginFailed, fmt::format("{} не принял имя или пароль", server)};
    case FailureCategory::InsufficientPrivileges:
      // For an administrator target missing rights are a refusal in themselves. For other
      // accounts, below, the state is still NoRights but the verdict stays Unverified.
      if (shape.admin) return same_text(Verdict::Rejected, AccessState::NoRights, std::string(kNoRights));
      // Compared with the raw detail, since the prepared text must match in full; the window then
      // shows the same sentence that is stored.
      if (failure.detail == kNoRights) return CheckOutcome{Verdict::Unverified, failure.detail, AccessState::NoRights, std::string(kNoRights)};
      return CheckOutcome{Verdict::Unverified, shown, AccessState::NoRights, fmt::format("{} ответил «недостаточно прав»", server)};
    case FailureCategory::OdbcDriverMissing: return unverified(std::string(kOdbcMissing));
    default:
      // Any other category says nothing certain about the name or password, so the account is not
      // marked as refused.
      return CheckOutcome{Verdict::Unverified, shown, AccessState::Unverified, fmt::format("{} не дал проверить учётную запись", server)};
  }
}

CheckOutcome from_answer(std::string_view tool, const Value& answer, const RequestShape& shape) {
  const bool windows = windows_sign_in(answer);
  // The server refused the pair it was given, whatever else it says.
  if (is_true(answer, "password_rejected")) {
    return same_text(Verdict::Rejected, AccessState::LoginFailed, rejected_text(tool, shape.typed, windows));
  }
  if (const auto text = unconfirmed_text(tool, answer)) return unverified(std::string(*text));
  // A plain password sign-in needs no explanation, hence no text on either side.
  if (!windows) return CheckOutcome{Verdict::Ok, std::nullopt, AccessState::Ok, std::nullopt};
  // The Windows account got in; a typed pair was never tried.
  if (shape.typed) return unverified(fmt::format("{} Набранные имя и пароль этим входом не подтверждены.", kWindowsNote));
  // Reached only when Windows let the user in and no login or password came with the request, so
  // there is no typed pair left unproven.
  return same_text(Verdict::Ok, AccessState::Ok, std::string(kWindowsNote));
}

}  // namespace qel_executor::commands::access_check

namespace qel_executor::commands::access_check {

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Rejected: return "rejected";
    case Verdict::Unverified: break;
  }
  // Unverified and any value outside the enumerators end here, so an unknown verdict can't read as
  // "ok".
  return "unverified";
}

}  // namespace qel_executor::commands::access_check
