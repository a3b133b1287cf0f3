// How a probe's ending becomes the verdict shown and the state stored.
#include <gtest/gtest.h>

#include "commands/access_verdict.hpp"

namespace qel_executor::commands::access_check {
namespace {

using qel_exec_launcher::autodetect::FailureCategory;
using qel_exec_launcher::autodetect::ProbeError;
using S = AccessState;
using V = Verdict;

// The shape tells the mapping what was asked. Typed or saved changes the wording ("введённые" or
// "сохранённые") and, for a Windows sign-in, the verdict itself; admin chooses between the texts
// about 1C and those about the DBMS.
constexpr RequestShape kStoredAdmin{.admin = true, .typed = false};
constexpr RequestShape kTypedAdmin{.admin = true, .typed = true};
constexpr RequestShape kStoredDb{.admin = false, .typed = false, .dbms = true};
constexpr RequestShape kTypedDb{.admin = false, .typed = true, .dbms = true};

const std::string kWindows(kWindowsNote);
const std::string kNotConfirmed = "Переходник 1С не подтвердил способ входа или итог парольной попытки.";
const std::string kNoRightsText(kNoRights);

std::optional<std::string> none() { return std::nullopt; }

// The tool's name selects the rule by which its answer is read, and a sign-in must be stated
// outright. An absent or mistyped member leads to "unverified", not to a guess.
TEST(AccessVerdict, AnswersSayWhatTheServerDid) {
  struct Case {
    const char* name;
    std::string tool;
    Value answer;
    RequestShape shape;
    // In order: the verdict and detail for the reply, then the state and detail for the stored
    // row. The two details are separate because they can differ.
    CheckOutcome expected;
  };
  const std::string connect = "test.connect_infobase";
  // A true password_rejected wins even when connected is true, as Windows may have let the user in
  // after the refusal. A Windows sign-in without a refusal is Ok for a saved account but
  // Unverified for a typed pair, which it did not test. The refusal texts end in a space because
  // the Windows note may follow them. For a cluster listing an empty array is enough, while an
  // answer without the list proves nothing.
  const std::vector<Case> cases = {
      {"password sign-in", connect, {{"connected", true}, {"auth", "password"}, {"password_rejected", false}}, kStoredAdmin,
       {V::Ok, none(), S::Ok, none()}},
      {"refused password is a rejection", connect, {{"connected", false}, {"auth", "password"}, {"password_rejected", true}}, kStoredAdmin,
       {V::Rejected, "База 1С отклонила сохранённые имя или пароль. ", S::LoginFailed, "База 1С отклонила сохранённые имя или пароль. "}},
      {"refused typed pair, Windows got in", connect, {{"connected", true}, {"auth", "windows"}, {"password_rejected", true}}, kTypedAdmin,
       {V::Rejected, "База 1С отклонила введённые имя или пароль. " + kWindows, S::LoginFailed,
        "База 1С отклонила введённые имя или пароль. " + kWindows}},
      {"no password_rejected member", connect, {{"connected", true}, {"auth", "windows"}}, kStoredAdmin,
       {V::Unverified, kNotConfirmed, S::Unverified, kNotConfirmed}},
      {"a text for password_rejected", connect, {{"connected", true}, {"auth", "password"}, {"password_rejected", "no"}}, kStoredAdmin,
       {V::Unverified, kNotConfirmed, S::Unverified, kNotConfirmed}},
      {"not connected", connect, {{"connected", false}, {"auth", "password"}, {"password_rejected", false}}, kStoredAdmin,
       {V::Unverified, "Переходник 1С не подтвердил, что внешнее соединение с базой открылось.", S::Unverified,
        "Переходник 1С не подтвердил, что внешнее соединение с базой открылось."}},
      {"stored account through Windows", connect, {{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}, kStoredAdmin,
       {V::Ok, kWindows, S::Ok, kWindows}},
      {"typed pair never tried", connect, {{"connected", true}, {"auth", "windows"}, {"password_rejected", false}}, kTypedAdmin,
       {V::Unverified, kWindows + " Набранные имя и пароль этим входом не подтверждены.", S::Unverified,
        kWindows + " Набранные имя и пароль этим входом не подтверждены."}},
      {"cluster listing", "infobase_list", {{"infobases", Value::array()}}, kTypedDb, {V::Ok, none(), S::Ok, none()}},
      {"cluster answer without a list", "infobase_list", {{"cluster", "x"}}, kTypedDb,
       {V::Unverified, "Переходник кластера ответил не списком баз — вход не подтверждён.", S::Unverified,
        "Переходник кластера ответил не списком баз — вход не подтверждён."}},
      {"infobase details", "infobase_info", {{"scheduled_jobs_deny", false}}, kStoredAdmin, {V::Ok, none(), S::Ok, none()}},
      {"DBMS connected", "test.connect_db", {{"connected", true}, {"auth", "password"}}, kStoredDb, {V::Ok, none(), S::Ok, none()}},
      {"DBMS Windows sign-in", "test.connect_mssql", {{"connected", true}, {"auth", "windows"}}, kStoredDb, {V::Ok, kWindows, S::Ok, kWindows}},
      {"DBMS in-band refusal", "test.connect_db", {{"connected", false}, {"password_rejected", true}}, kTypedDb,
       {V::Rejected, "СУБД отклонила введённые имя или пароль. ", S::LoginFailed, "СУБД отклонила введённые имя или пароль. "}},
      {"DBMS answer without a sign-in", "test.connect_mssql", {{"auth", "password"}}, kStoredDb,
       {V::Unverified, "Переходник СУБД не подтвердил, что вошёл в СУБД.", S::Unverified, "Переходник СУБД не подтвердил, что вошёл в СУБД."}},
  };
  for (const auto& c : cases) EXPECT_EQ(from_answer(c.tool, c.answer, c.shape), c.expected) << c.name;
}

// The probe's category, not its text, decides the verdict and the state. The reply mostly carries
// the server's own words, while the stored row mostly gets a fixed sentence.
TEST(AccessVerdict, FailuresByCategory) {
  struct Case {
    const char* name;
    ProbeError failure;
    RequestShape shape;
    CheckOutcome expected;
  };
  // Lets the cases vary in text and category alone; the other two members stay the same.
  const auto error = [](FailureCategory category, std::string detail) { return ProbeError{std::move(detail), std::nullopt, false, category}; };
  const std::string odbc(kOdbcMissing);
  // A code is cut off just once and only in its proper form: "QEL_E_AUTH_FAILED: PostgreSQL: bad"
  // becomes "PostgreSQL: bad", but "QEL_E_lower: x" stays whole. Missing rights reject an
  // administrator, yet leave a DBMS account unverified; the stored state is NoRights for both. A
  // missing ODBC driver replaces the probe's text with a fixed one, and an empty message stays
  // empty in the reply while the row gets a readable sentence.
  const std::vector<Case> cases = {
      {"login refused", error(FailureCategory::AuthFailure, "QEL_E_AUTH_FAILED: PostgreSQL: bad"), kStoredDb,
       {V::Rejected, "PostgreSQL: bad", S::LoginFailed, "сервер СУБД не принял имя или пароль"}},
      {"administrator refused", error(FailureCategory::AuthFailure, "QEL_E_INFOBASE_AUTH_FAILED: bad"), kStoredAdmin,
       {V::Rejected, "bad", S::LoginFailed, "сервер 1С не принял имя или пароль"}},
      {"no rights of an administrator", error(FailureCategory::InsufficientPrivileges, "denied"), kStoredAdmin,
       {V::Rejected, kNoRightsText, S::NoRights, kNoRightsText}},
      {"no rights in the DBMS", error(FailureCategory::InsufficientPrivileges, "QEL_E_PERMISSION_DENIED: denied"), kStoredDb,
       {V::Unverified, "denied", S::NoRights, "сервер СУБД ответил «недостаточно прав»"}},
      {"the server's own P text", error(FailureCategory::InsufficientPrivileges, kNoRightsText), kStoredDb,
       {V::Unverified, kNoRightsText, S::NoRights, kNoRightsText}},
      {"no ODBC driver", error(FailureCategory::OdbcDriverMissing, "missing"), kStoredDb, {V::Unverified, odbc, S::Unverified, odbc}},
      {"anything else, an empty message kept", error(FailureCategory::NetworkRefused, ""), kStoredDb,
       {V::Unverified, "", S::Unverified, "сервер СУБД не дал проверить учётную запись"}},
      {"anything else of 1C", error(FailureCategory::Other, "QEL_E_INFRA_UNREACHABLE: cluster gone"), kStoredAdmin,
       {V::Unverified, "cluster gone", S::Unverified, "сервер 1С не дал проверить учётную запись"}},
      {"a code-like text that is none", error(FailureCategory::Other, "QEL_E_lower: x"), kStoredAdmin,
       {V::Unverified, "QEL_E_lower: x", S::Unverified, "сервер 1С не дал проверить учётную запись"}},
  };
  for (const auto& c : cases) EXPECT_EQ(from_failure(c.failure, c.shape), c.expected) << c.name;
  // The seconds in the text come from the argument, so 130 gives "130 секунд". Reply and row get
  // the same sentence.
  EXPECT_EQ(timed_out(std::chrono::seconds(130)),
            (CheckOutcome{V::Unverified, "сервер не ответил за 130 секунд", S::Unverified, "сервер не ответил за 130 секунд"}));
}

// Windows counts as confirmed with either value of password_rejected, since the flag then speaks
// of a separate password attempt. A password sign-in is confirmed just when the flag is false,
// because a refused password cannot also be the way in.
TEST(AccessVerdict, LoginMethodConfirmed) {
  struct Case {
    Value answer;
    bool confirmed;
  };
  // The flag must be present, and the method is compared exactly, so "Windows" with a capital is
  // not confirmed. An array has no members to read and gives false rather than an exception.
  const std::vector<Case> cases = {
      {{{"auth", "windows"}, {"password_rejected", true}}, true},  {{{"auth", "windows"}, {"password_rejected", false}}, true},
      {{{"auth", "password"}, {"password_rejected", false}}, true}, {{{"auth", "password"}, {"password_rejected", true}}, false},
      {{{"auth", "Windows"}, {"password_rejected", false}}, false}, {{{"auth", "password"}}, false},
      {Value::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(login_method_confirmed(c.answer), c.confirmed) << c.answer.dump();
}

}  // namespace
}  // namespace qel_executor::commands::access_check
