// How one probe of an access check ended, turned into what the window sees
// and what is stored: the verdict says what the server did, so `ok` needs a
// sign-in the tool reports explicitly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/access_checks.hpp"
#include "qel_exec_launcher/autodetect/failure.hpp"
#include "qel_executor/commands/outcomes.hpp"

namespace qel_executor::commands::access_check {

using qel_base::json::Value;
using AccessState = qel_exec_core::db::access_checks::AccessState;
using Verdict = outcomes::CheckVerdict;

struct CheckOutcome {
  Verdict verdict = Verdict::Unverified;
  std::optional<std::string> detail;  // to the window
  AccessState state = AccessState::Unverified;
  std::optional<std::string> state_detail;  // stored
  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// What the request carried, for the wording of the verdicts.
struct RequestShape {
  bool admin = false;  // target infobase_admin
  bool typed = false;  // a login or a password came with the request
  bool dbms = false;   // the account is one of the DBMS, not of 1C
};

inline constexpr std::string_view kWindowsNote = "Доступ есть через учётную запись Windows.";
inline constexpr std::string_view kOdbcMissing =
    "на этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с сайта Microsoft и "
    "повторите проверку";
inline constexpr std::string_view kNoRights =
    "имя или пароль не подошли, либо у пользователя нет прав администратора этой базы (сервер 1С ответил «недостаточно прав», "
    "QEL_E_PERMISSION_DENIED)";

// The answer states the login method and the outcome of the password try
// consistently: "windows" with a boolean `password_rejected`, or "password"
// with it false.
bool login_method_confirmed(const Value& answer);

// An outcome with the same text to the window and in the store.
CheckOutcome unverified(std::string text);

// The outer limit of the probe passed.
CheckOutcome timed_out(std::chrono::seconds limit);
// The probe failed. The window's text never starts with the server's code:
// that one stays in the log.
CheckOutcome from_failure(const qel_exec_launcher::autodetect::ProbeError& failure, const RequestShape& shape);
// The tool answered; `tool` is the one that was called.
CheckOutcome from_answer(std::string_view tool, const Value& answer, const RequestShape& shape);

}  // namespace qel_executor::commands::access_check

namespace qel_executor::commands::access_check {

// "ok", "rejected", "unverified".
std::string_view verdict_text(Verdict verdict);

}  // namespace qel_executor::commands::access_check
