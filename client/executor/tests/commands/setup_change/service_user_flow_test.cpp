// «Настроить» and «Выключить» of the service user over a scripted server:
// the step secret, the profile's login marks and their way back.
#include <gmock/gmock.h>

#include "commands/setup_change/fixture.hpp"
#include "qel_exec_core/db/profile.hpp"

namespace qel_executor::testing {
namespace {

using setup::ChangeOutcome;
using setup_change::Kind;

constexpr const char* kServiceUser = "1С Кел (служебный)";

// The profile has a platform path but no login marks, so whatever login appears in it later was
// put there by apply. Each tool has one scripted answer that stays, and a test only needs to
// choose the steps.
class ServiceUserFlow : public SetupEngine {
 protected:
  ServiceUserFlow() {
    Value profile = techlog_profile();
    profile["platform_path"] = kPlatformPath;
    h.put_profile(profile);
    caller->answer("service_user_status", Value{{"exists", false}, {"user_name", kServiceUser}});
    caller->answer("create_service_user", Value{{"user_name", kServiceUser}});
    caller->answer("delete_service_user", Value{{"user_name", kServiceUser}});
    caller->answer("test.connect_infobase", Value{{"connected", true}, {"auth", "password"}, {"password_rejected", false}});
  }
  // Reads the stored profile on each call, under the database lock, so it shows what a step has
  // saved and not a copy made earlier.
  Value extra() {
    return h.run([](Harness& hh) -> boost::asio::awaitable<Value> {
      auto guard = co_await hh.db->lock();
      co_return qel_exec_core::db::profile::load_profile(guard.connection()).value()->extra;
    }(h));
  }
  const setup::AdminLogin admin{"Админ", "typed"};
};

TEST_F(ServiceUserFlow, ApplyMakesTheSecretAndSignsInAsTheServiceUserUndoPutsTheLoginBack) {
  const auto applied = run(Kind::Apply, "service_user", Value::object(), admin);
  ASSERT_EQ(applied.outcome, ChangeOutcome::Applied) << applied.summary;
  EXPECT_EQ(applied.summary, "Настроено, проверка прошла.");
  EXPECT_EQ(applied.verified, true);
  // The order matters: the server is asked whether the user exists, then the user is made, and
  // only then does the check sign in.
  EXPECT_THAT(caller->tools(), ::testing::ElementsAre("service_user_status", "create_service_user", "test.connect_infobase"));
  const auto* created = caller->last("create_service_user");
  // The call carries the two leading parts of the version, 8.3, while the platform path in the
  // profile has 8.3.24.1467.
  EXPECT_EQ(created->arguments, (Value{{"infobase_id", "b1"}, {"platform_version", "8.3"}}));
  ASSERT_TRUE(created->consent);
  ASSERT_TRUE(created->admin);
  EXPECT_EQ(created->admin->user, "Админ");
  // The check signs in as the profile says now: no typed administrator.
  EXPECT_FALSE(caller->last("test.connect_infobase")->admin);
  // One secret is stored for the new user, and both alias fields of the profile point to the same
  // alias.
  ASSERT_EQ(h.secrets->entries.size(), 1u);
  const Value marked = extra();
  EXPECT_EQ(marked["onec_user"], kServiceUser);
  ASSERT_TRUE(marked["onec_password_alias"].is_string());
  EXPECT_EQ(marked["onec_password_alias"], marked["onec_service_password_alias"]);
  EXPECT_THAT(caller->evicted, ::testing::ElementsAre("1d-er"));

  const auto undone = run(Kind::Undo, "service_user", Value::object(), admin);
  EXPECT_EQ(undone.outcome, ChangeOutcome::Reverted) << undone.summary;
  EXPECT_EQ(undone.change_id, applied.change_id);
  EXPECT_EQ(caller->last("delete_service_user")->arguments, created->arguments);
  EXPECT_TRUE(caller->last("delete_service_user")->consent);
  // The profile had no login before apply, so the undo must remove the keys altogether; a key left
  // with null would fail these checks.
  const Value restored = extra();
  EXPECT_FALSE(restored.contains("onec_user")) << restored.dump();
  EXPECT_FALSE(restored.contains("onec_password_alias")) << restored.dump();
  EXPECT_FALSE(restored.contains("onec_service_password_alias")) << restored.dump();
  // The undo also deletes the secret, so no password stays behind for a user that no longer
  // exists.
  EXPECT_TRUE(h.secrets->entries.empty());
  EXPECT_TRUE(open_rows().empty());
}

// The missing administrator is noticed before anything else: no tool is called, no consent is
// asked and no secret is made, so there is nothing to take back.
TEST_F(ServiceUserFlow, WithoutTheAdministratorNothingIsAskedOrCalled) {
  const auto refused = run(Kind::Apply, "service_user");
  EXPECT_EQ(refused.outcome, ChangeOutcome::Failed);
  EXPECT_EQ(refused.summary, "Нужны имя и пароль администратора — введите их в окне; ничего не меняли.");
  EXPECT_TRUE(caller->calls.empty());
  EXPECT_TRUE(gate->requests.empty());
  EXPECT_TRUE(h.secrets->entries.empty());
}

}  // namespace
}  // namespace qel_executor::testing
