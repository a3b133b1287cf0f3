// qel/profile.set_infobase_admin over the machine store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

// The password that put_secret stores under every record. The leak checks search for this same
// text, so it must not occur in any id, user name or alias used here.
constexpr std::string_view kInfobaseAdminSecret = "ib-admin-Pl4nted";
// The service name of ib1's own record under tenant t1. An alias is the service, "::" and the
// user: with "admin" it reads com.qel.t1.base-ib1-ib::admin.
constexpr std::string_view kInfobaseAdminOwn = "com.qel.t1.base-ib1-ib";

// Takes JSON values, not strings, so that a case can pass null or a number. All three members are
// written each time; a request lacking one has to be built by hand.
Value admin_request(Value id, Value user, Value alias) {
  return {{"infobase_id", std::move(id)}, {"infobase_admin_user", std::move(user)}, {"infobase_password_alias", std::move(alias)}};
}

Value infobase_admin_refusal(std::string code, std::string detail) { return {{"updated", false}, {"code", std::move(code)}, {"detail", std::move(detail)}}; }
const Value kInfobaseAdminUpdated{{"updated", true}, {"code", nullptr}, {"detail", nullptr}};

class InfobaseAdmin : public SecretCommands {
 protected:
  // The base set-up runs first, since the lines after it use the harness and the store. The tenant
  // t1 must match the one inside the service names. Only ib1 gets a stored record; ib2 stays
  // without one for the refusal that needs that.
  void SetUp() override {
    SecretCommands::SetUp();
    h->put_profile({{"infobases", Value::array({Value{{"id", "ib1"}, {"name", "Бухгалтерия"}}, Value{{"id", "ib2"}}})}}, "t1");
    put_secret(std::string(kInfobaseAdminOwn), "admin");
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void put_secret(const std::string& service, const std::string& account) { ASSERT_TRUE(store->set(service, account, kInfobaseAdminSecret).has_value()); }
  // Returns the payload by value, because the reply belongs to a temporary outcome that is gone
  // after this statement.
  Value set(Value payload) { return reply_of(send("qel/profile.set_infobase_admin", std::move(payload))).payload; }
  Value entry(std::size_t i) { return extra()["infobases"][i]; }
};

TEST_F(InfobaseAdmin, AssignsReplacesAndClearsTheOwnAdministrator) {
  // Two check results for ib1: assigning an administrator must drop the infobase_admin one, which
  // speaks of the earlier login, and leave the db one.
  put_check("ib1", "infobase_admin", true);
  put_check("ib1", "db", true);
  // All three fields carry outer spaces, and the profile must receive them trimmed.
  EXPECT_EQ(set(admin_request(" ib1 ", " admin ", " com.qel.t1.base-ib1-ib::admin ")), kInfobaseAdminUpdated);
  EXPECT_EQ(entry(0)["infobase_admin_user"], "admin");
  EXPECT_EQ(entry(0)["infobase_password_alias"], "com.qel.t1.base-ib1-ib::admin");
  EXPECT_EQ(access_rows(), std::vector<std::string>{"ib1/db"});
  const auto written = h->logs->find(qel_observability::Level::Info, "qel::ipc", "profile.set_infobase_admin: записано");
  ASSERT_TRUE(written);
  // The log keeps the id as the request sent it, spaces included, although the lookup used the
  // trimmed form.
  EXPECT_EQ(written->field_text("infobase_id"), " ib1 ");
  EXPECT_EQ(written->field_text("action"), "assigned");

  // The same user again keeps the record; another user drops it.
  EXPECT_EQ(set(admin_request("ib1", "admin", "com.qel.t1.base-ib1-ib::admin")), kInfobaseAdminUpdated);
  EXPECT_TRUE(stored(std::string(kInfobaseAdminOwn), "admin"));
  // The new user's record has to be in the store before the request; without it the assignment is
  // refused, as the record_not_stored case shows.
  put_secret(std::string(kInfobaseAdminOwn), "boss");
  EXPECT_EQ(set(admin_request("ib1", "boss", "com.qel.t1.base-ib1-ib::boss")), kInfobaseAdminUpdated);
  EXPECT_FALSE(stored(std::string(kInfobaseAdminOwn), "admin"));
  EXPECT_TRUE(logged("своя запись администратора базы снята"));

  // Two nulls together mean "clear": the members are erased from the entry, not set to null, and
  // the own record of the last user, boss, is deleted too.
  EXPECT_EQ(set(admin_request("ib1", nullptr, nullptr)), kInfobaseAdminUpdated);
  EXPECT_FALSE(entry(0).contains("infobase_admin_user"));
  EXPECT_FALSE(entry(0).contains("infobase_password_alias"));
  EXPECT_FALSE(stored(std::string(kInfobaseAdminOwn), "boss"));
  EXPECT_FALSE(leaked(kInfobaseAdminSecret));
}

TEST_F(InfobaseAdmin, Refusals) {
  struct Case {
    std::string name;
    Value payload;
    std::string code;
    std::string detail;
  };
  const std::string shape = "запрос не того вида: нужны infobase_id и оба поля администратора — строкой или null";
  const std::string user_rule = "имя пользователя пустое, длиннее 128 знаков или содержит управляющие знаки";
  const std::string not_own =
      "псевдоним пароля должен быть своей записью администратора этой базы для этого пользователя, а не чужой записью и не самим паролем";
  std::string long_name;
  // Makes 129 letters of two UTF-8 bytes each, one letter over the 128 that the rule text names.
  for (int i = 0; i < 129; ++i) long_name += "я";
  // A missing member is not the same as null: this request is refused for its shape, while null in
  // both fields is a valid clear.
  Value no_alias_member{{"infobase_id", "ib1"}, {"infobase_admin_user", nullptr}};
  // The cases also fix the order of the checks. A blank user with the alias "x" breaks two rules
  // and gets the user rule, so the user name is judged before the alias. The alias cases then
  // differ from the accepted form in one part each, such as user, infobase or tenant.
  const std::vector<Case> cases = {
      {"alias_member_missing", no_alias_member, "invalid_request", shape},
      {"blank_id", admin_request(" ", nullptr, nullptr), "invalid_request", shape},
      {"numeric_user", admin_request("ib1", 5, "x"), "invalid_request", shape},
      {"array", Value::array({"ib1", "admin", "x"}), "invalid_request", shape},
      {"user_without_alias", admin_request("ib1", "admin", nullptr), "invalid_admin", "администратор базы задаётся вместе: пользователь и псевдоним пароля"},
      {"blank_user", admin_request("ib1", "  ", "x"), "invalid_admin", user_rule},
      {"user_of_129", admin_request("ib1", long_name, "x"), "invalid_admin", user_rule},
      {"user_with_tab", admin_request("ib1", "ad\tmin", "x"), "invalid_admin", user_rule},
      {"other_user", admin_request("ib1", "admin", "com.qel.t1.base-ib1-ib::boss"), "invalid_admin", not_own},
      {"other_infobase", admin_request("ib1", "admin", "com.qel.t1.base-ib2-ib::admin"), "invalid_admin", not_own},
      {"other_tenant", admin_request("ib1", "admin", "com.qel.t2.base-ib1-ib::admin"), "invalid_admin", not_own},
      {"shared_record", admin_request("ib1", "admin", "com.qel.t1.infobase-password::admin"), "invalid_admin", not_own},
      {"the_password_itself", admin_request("ib1", "admin", std::string(kInfobaseAdminSecret)), "invalid_admin", not_own},
      {"record_not_stored", admin_request("ib2", "admin", "com.qel.t1.base-ib2-ib::admin"), "invalid_admin",
       "в хранилище нет записи пароля для этого пользователя — в профиль ничего не записано"},
      {"unknown_infobase_clear", admin_request("ib9", nullptr, nullptr), "unknown_infobase",
       "базы с таким идентификатором в профиле нет — соберите список баз заново"},
  };
  // Puts a check result in place so that a refusal which wrongly dropped it would show up below.
  put_check("ib1", "infobase_admin", true);
  // All cases run one after another on the same profile, so this one snapshot, compared after the
  // loop, shows that none of them wrote to it.
  const Value before = extra();
  for (const auto& c : cases) EXPECT_EQ(set(c.payload), infobase_admin_refusal(c.code, c.detail)) << c.name;
  EXPECT_EQ(extra(), before);
  EXPECT_EQ(access_rows(), std::vector<std::string>{"ib1/infobase_admin"});
  EXPECT_TRUE(stored(std::string(kInfobaseAdminOwn), "admin"));
  EXPECT_FALSE(leaked(kInfobaseAdminSecret));
}

// This refusal does have an effect. The alias has the proper own form for ib9, but no such
// infobase is in the profile, so the stored record would be left with nothing naming it and is
// deleted.
TEST_F(InfobaseAdmin, UnknownInfobaseDeletesTheRecordStoredForIt) {
  put_secret("com.qel.t1.base-ib9-ib", "admin");
  EXPECT_EQ(set(admin_request("ib9", "admin", "com.qel.t1.base-ib9-ib::admin")),
            infobase_admin_refusal("unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"));
  EXPECT_FALSE(stored("com.qel.t1.base-ib9-ib", "admin"));
  EXPECT_TRUE(logged("своя запись администратора базы снята"));
}

TEST_F(InfobaseAdmin, RecordNamedElsewhereInTheProfileIsKept) {
  Value profile = extra();
  profile["infobases"][0]["infobase_admin_user"] = "admin";
  profile["infobases"][0]["infobase_password_alias"] = "com.qel.t1.base-ib1-ib::admin";
  // A second mention of the same record, outside the infobase entry. Clearing the entry must then
  // leave the password in the store, since something else in the profile still points to it.
  profile["spare_alias"] = "com.qel.t1.base-ib1-ib::admin";
  h->put_profile(profile, "t1");
  EXPECT_EQ(set(admin_request("ib1", nullptr, nullptr)), kInfobaseAdminUpdated);
  EXPECT_TRUE(stored(std::string(kInfobaseAdminOwn), "admin"));
  EXPECT_TRUE(logged("запись сохранена: профиль использует её или её принадлежность не удалось сверить"));
}

// The alias here names a record outside the base-ib1-ib form, so it is not ib1's own. Clearing
// removes the alias from the entry but must not touch the record, which other entries may use.
TEST_F(InfobaseAdmin, ClearingASharedAliasDeletesNothing) {
  put_secret("com.qel.t1.infobase-password", "admin");
  Value profile = extra();
  profile["infobases"][0]["infobase_admin_user"] = "admin";
  profile["infobases"][0]["infobase_password_alias"] = "com.qel.t1.infobase-password::admin";
  h->put_profile(profile, "t1");
  // The id is matched without regard to case: "IB1" finds the entry "ib1".
  EXPECT_EQ(set(admin_request("IB1", nullptr, nullptr)), kInfobaseAdminUpdated);
  EXPECT_FALSE(entry(0).contains("infobase_password_alias"));
  EXPECT_TRUE(stored("com.qel.t1.infobase-password", "admin"));
}

}  // namespace
}  // namespace qel_executor::testing
