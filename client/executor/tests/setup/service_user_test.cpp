// Hooks of the service-user step and the login tests of a profile.
#include <gtest/gtest.h>

#include "qel_executor/setup/service_user.hpp"

namespace qel_executor::setup::service_user {
namespace {

constexpr std::string_view kNotWindows = "Внешнее соединение 1С доступно только на Windows-сервере 1d-er.";
constexpr std::string_view kNoVersion =
    "версию платформы 1С (8.3 или 8.5) определить не удалось: в профиле её нет, а на сервере программа платформы не "
    "найдена";

// The step pointer is null, so the hooks tested with this context have to manage with the target,
// the settings and the earlier answers.
StepContext context(std::string target, Value settings, Value answers = Value::object()) {
  return StepContext{nullptr, std::move(target), Value::object(), std::move(settings), std::move(answers)};
}

// The name is trimmed and compared without regard to case, but as a whole, so "windows10" is
// refused. A missing key, a number and settings that are not an object get the same refusal, never
// a crash.
TEST(ServiceUserHooks, WindowsServerCheck) {
  for (const Value& settings : {Value{{"server_os", "Windows"}}, Value{{"server_os", "  windows "}},
                                Value{{"server_os", "WINDOWS"}}}) {
    EXPECT_TRUE(require_windows_server(settings).has_value()) << settings.dump();
  }
  for (const Value& settings : {Value{{"server_os", "linux"}}, Value::object(), Value{{"server_os", 1}},
                                Value::array({"windows"}), Value{{"server_os", "windows10"}}}) {
    EXPECT_EQ(require_windows_server(settings).error(), kNotWindows) << settings.dump();
  }
}

TEST(ServiceUserHooks, GenerationFromProfileThenServer) {
  const Value windows{{"server_os", "Windows"}};
  Value profile = windows;
  profile["platform_version"] = "8.3.24.1467";
  const Value server{{"find_1c_paths", {{"platform_path", R"(C:\Program Files\1cv8\8.5.1.100\bin\ragent.exe)"}}}};
  EXPECT_EQ(platform_generation(profile, server), "8.3");
  EXPECT_EQ(platform_generation(windows, server), "8.5");
  // An empty path and a missing answer end in the same error; no default generation is assumed.
  EXPECT_EQ(platform_generation(windows, Value{{"find_1c_paths", {{"platform_path", ""}}}}).error(), kNoVersion);
  EXPECT_EQ(platform_generation(windows, Value::object()).error(), kNoVersion);

  // Null arguments come back when the version is already known, when no infobase is chosen or when
  // the server is not Windows. The empty object, meaning arguments without content, is left for
  // the case where the path is still needed.
  EXPECT_TRUE(find_1c_paths_args(context("ib1", profile))->is_null());
  EXPECT_TRUE(find_1c_paths_args(context("", windows))->is_null());
  EXPECT_TRUE(find_1c_paths_args(context("ib1", Value{{"server_os", "linux"}}))->is_null());
  EXPECT_EQ(find_1c_paths_args(context("ib1", windows)), Value::object());
}

TEST(ServiceUserHooks, ArgumentsRefuseInOrder) {
  // The profile has no version here, only a path, and 8.3 is taken from its 8.3.25.1257 folder.
  const Value windows{{"server_os", "Windows"}, {"platform_path", "/opt/1cv8/8.3.25.1257/bin/1cv8"}};
  EXPECT_EQ(service_user_args(context("ib1", windows)), (Value{{"infobase_id", "ib1"}, {"platform_version", "8.3"}}));
  EXPECT_EQ(service_user_args(context("", windows)).error(), "служебный пользователь создаётся в базе 1С — выберите базу");
  // Both the system and the infobase are wrong in this case, and the system is reported: the order
  // is Windows, then infobase, then version.
  EXPECT_EQ(service_user_args(context("", Value{{"server_os", "linux"}})).error(), kNotWindows);
  EXPECT_EQ(service_user_args(context("ib1", Value{{"server_os", "Windows"}})).error(), kNoVersion);
}

// The undo deletes a user, so its arguments are built only if the apply answer names exactly the
// service user. A similar name, no name or a number is refused.
TEST(ServiceUserHooks, UndoNeedsTheServiceUserByName) {
  const auto ctx = context("ib1", Value{{"server_os", "Windows"}, {"platform_version", "8.5"}});
  EXPECT_EQ(service_user_undo_args(ctx, Value{{"user_name", "1С Кел (служебный)"}}),
            (Value{{"infobase_id", "ib1"}, {"platform_version", "8.5"}}));
  for (const Value& answer : {Value{{"user_name", "1С Кел"}}, Value::object(), Value{{"user_name", 1}}}) {
    EXPECT_EQ(service_user_undo_args(ctx, answer).error(), "ответ записи не назвал служебного пользователя");
  }
}

TEST(ServiceUserHooks, ProfilePatch) {
  const std::string alias = "com.qel.t.onec-service-password::service";
  const Value found{{"find_1c_paths", {{"platform_path", R"(C:\1cv8\8.3.24.1\bin\ragent.exe)"}}}};
  // The patch makes the service user the profile's login: its alias is copied to
  // onec_password_alias as well, and the path found on the server is remembered.
  EXPECT_EQ(service_user_profile_patch(context("ib1", Value{{"onec_service_password_alias", alias}}, found)),
            (Value{{"onec_user", "1С Кел (служебный)"},
                   {"onec_password_alias", alias},
                   {"onec_service_password_alias", alias},
                   {"platform_path", R"(C:\1cv8\8.3.24.1\bin\ragent.exe)"}}));
  const Value known{{"onec_service_password_alias", alias}, {"platform_version", "8.3"}};
  // With the version already in the profile the found path adds nothing, so it is left out.
  EXPECT_FALSE(service_user_profile_patch(context("ib1", known, found))->contains("platform_path"));
  // Without an alias the profile would name a user whose password cannot be looked up, so a
  // missing or empty alias is an error.
  for (const Value& settings : {Value::object(), Value{{"onec_service_password_alias", ""}}}) {
    EXPECT_EQ(service_user_profile_patch(context("ib1", settings, found)).error(),
              "нет имени записи пароля служебного пользователя");
  }
}

TEST(ServiceUserLogin, VerifyVerdict) {
  const Value service{{"onec_user", "1С Кел (служебный)"}, {"onec_password_alias", "a::b"}};
  // An alias made of spaces counts as none, which changes the verdict for a Windows login below.
  const Value service_no_alias{{"onec_user", "1С Кел (служебный)"}, {"onec_password_alias", "  "}};
  const Value other{{"onec_user", "Иванов"}};
  auto answer = [](Value auth, Value rejected, Value connected = true) {
    return Value{{"auth", auth}, {"password_rejected", rejected}, {"connected", connected}};
  };
  struct Case {
    Value settings, answer;
    bool verified;
  };
  // A pass needs a connection, a real boolean false for password_rejected and a login that fits
  // the profile. The service user passes with "password" but Иванов does not. A Windows login
  // passes for Иванов, or for the service user without an alias; with an alias it would leave the
  // stored password untested. The text "no", a missing field or an unfamiliar login kind fails.
  const std::vector<Case> cases = {
      {service, answer("password", false), true},
      {other, answer("password", false), false},
      {service, answer("password", true), false},
      {other, answer("windows", true), false},
      {other, answer("windows", false), true},
      {service_no_alias, answer("windows", false), true},
      {service, answer("windows", false), false},
      {service, answer("password", false, false), false},
      {service, answer("password", "no"), false},
      {service, Value{{"auth", "password"}, {"connected", true}}, false},
      {service, answer("kerberos", false), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_verdict(c.settings, c.answer), c.verified) << c.settings.dump() << " " << c.answer.dump();
  }
  // Unlike the system name, the user name is compared byte for byte: a trailing space or a
  // lower-case first letter makes it a different user.
  EXPECT_FALSE(uses_service_user(Value{{"onec_user", "1С Кел (служебный) "}}));
  EXPECT_FALSE(uses_service_user(Value{{"onec_user", "1с кел (служебный)"}}));
  // The size is in UTF-8 bytes: 13 Cyrillic letters take 26, and the digit, two spaces and two
  // brackets take 5. A Latin C in place of the Cyrillic one would give 30.
  EXPECT_EQ(kServiceUserName.size(), 31U);
}

TEST(ServiceUserLogin, PrecheckNote) {
  auto status = [](Value exists) { return Value{{"service_user_status", {{"exists", exists}}}}; };
  EXPECT_EQ(precheck_note(status(true)),
            "Служебный пользователь в этой базе уже есть — программа приведёт его к описанному виду.");
  EXPECT_EQ(precheck_note(status(false)), "Служебного пользователя в этой базе ещё нет — программа его создаст.");
  // Only a real boolean is believed. The text "true", a missing answer and an answer that is not
  // an object are errors, so the user is never told a guess about the infobase.
  for (const Value& answers : {status("true"), Value::object(), Value{{"service_user_status", 1}}}) {
    EXPECT_EQ(precheck_note(answers).error(), "чтение базы не сказало, есть ли служебный пользователь");
  }
}

}  // namespace
}  // namespace qel_executor::setup::service_user
