/*
 * Checks how the administrator of an infobase is put into the metadata of a tool call.
 * infobase_admin_for_call finds the infobase named in the arguments in the profile, reads its
 * password from the store and returns the metadata, or an error that refuses the call. The tests
 * follow what may pass through: an administrator supplied by the caller is dropped, a call from
 * the service gets one only for the infobase its conversation is bound to, and a password that
 * cannot be read stops the call.
 */
#include "qel_exec_launcher/local_mcp_launcher/infobase_admin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_secret_store.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_launcher::local_mcp_launcher::infobase_admin;
using qel_exec_launcher::testing::FakeSecretStore;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// The three entries cover the possible states: an administrator with a usable alias, none at all,
// and an alias without the "::" separator.
const Json profile = Json::parse(R"({"infobases":[
  {"id":"erp","infobase_admin_user":" Админ ","infobase_password_alias":"com.qel.default.base-erp-ib::Админ"},
  {"id":"zup"},
  {"id":"bad","infobase_admin_user":"a","infobase_password_alias":"no-separator"}]})");

class InfobaseAdmin : public testing::Test {
 protected:
  // The store holds the secret of "erp" only, under the same alias as in the profile above.
  InfobaseAdmin() { store_.put("com.qel.default.base-erp-ib::Админ", "s3cret-ib-admin"); }
  FakeSecretStore store_;
};

TEST_F(InfobaseAdmin, TheInfobasesOwnAdministratorGoesIntoTheMeta) {
  ScopedCapture capture;
  // The infobase id comes with spaces and in capitals, and the metadata already holds another
  // administrator under the reserved key.
  const auto meta =
      infobase_admin_for_call(store_, Json{{"infobase_id", " ERP "}}, profile,
                              Json{{"trace", 1}, {"qel_infobase_admin", {{"user", "x"}, {"password", "y"}}}});
  ASSERT_TRUE(meta.has_value());
  // The caller's x and y are replaced, the unrelated "trace" is kept and the user name is trimmed.
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(*meta, (Json{{"trace", 1}, {"qel_infobase_admin", {{"user", "Админ"}, {"password", "s3cret-ib-admin"}}}}));
  EXPECT_TRUE(capture->contains(Level::Debug, "qel::mcp", "infobase administrator loaded for tool call"));
  // What the server may print of it is masked.
  EXPECT_EQ(qel_exec_core::anonymizer::adapter_log_mask::mask_line("login s3cret-ib-admin").find("s3cret-ib-admin"),
            std::string::npos);
}

TEST_F(InfobaseAdmin, AnAdministratorFromElsewhereIsRemoved) {
  const auto meta = infobase_admin_for_call(store_, Json{{"infobase_id", "zup"}}, profile,
                                            Json{{"qel_infobase_admin", {{"user", "x"}, {"password", "y"}}}});
  ASSERT_TRUE(meta.has_value());
  // The call succeeds, but with the foreign administrator gone the metadata has nothing left and
  // is returned as none, not as an empty object.
  EXPECT_EQ(*meta, std::nullopt);
  // An infobase without an administrator must not cause a read of the store.
  EXPECT_EQ(store_.reads(), 0);
}

TEST_F(InfobaseAdmin, TheServiceGetsOnlyItsConversationsOwnAdministrator) {
  struct Case {
    std::string name;
    AdminScope scope;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"a conversation on another infobase", {.from_service = true, .bound_infobase = "zup"}, false},
      {"a conversation without an infobase, or none at all", {.from_service = true}, false},
      {"a conversation on that infobase", {.from_service = true, .bound_infobase = "ERP"}, true},
      {"a call started on this machine", {}, true},
  };
  for (const Case& c : cases) {
    // The counter keeps growing over the cases, so each one is compared with its value just before
    // the call. Where nothing may be loaded, the password must not even be read.
    const int reads = store_.reads();
    const auto meta = infobase_admin_for_call(store_, Json{{"infobase_id", "erp"}}, profile, std::nullopt, c.scope);
    ASSERT_TRUE(meta.has_value()) << c.name;
    EXPECT_EQ(admin_password(*meta).has_value(), c.loaded) << c.name;
    EXPECT_EQ(store_.reads() > reads, c.loaded) << c.name;
  }
}

TEST_F(InfobaseAdmin, AMetaOfAnotherTypeIsDropped) {
  // Metadata that is not an object cannot hold keys and is dropped. These arguments name no
  // infobase, so nothing is added in its place.
  const auto meta = infobase_admin_for_call(store_, Json{{"cluster_id", "c"}}, profile, Json::array({1}));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, std::nullopt);
  // Arguments that are not an object name no infobase either, and ordinary metadata passes through
  // unchanged.
  const auto kept = infobase_admin_for_call(store_, "args", profile, Json{{"a", 1}});
  EXPECT_EQ(kept.value(), (Json{{"a", 1}}));
}

struct FailureCase {
  std::string name;
  std::string infobase;
  bool store_fails;
  std::string text;
};

class InfobaseAdminFailure : public testing::TestWithParam<FailureCase> {};

// Each failure has to refuse the call, not let it go on without the administrator, and has to log
// the same text that the caller gets.
TEST_P(InfobaseAdminFailure, RefusesTheCall) {
  ScopedCapture capture;
  FakeSecretStore store;
  // The details given here do not appear in the expected text, so a user is told what to do but
  // not which file failed.
  if (GetParam().store_fails) store.fail_with({qel_keyring::KeyringError::StoreUnreadable{"secrets.dat", "bad tag"}});
  const auto meta = infobase_admin_for_call(store, Json{{"infobase_id", GetParam().infobase}}, profile, std::nullopt);
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(to_string(meta.error()), GetParam().text);
  const auto event = capture->find(Level::Warn, "qel::mcp", "infobase administrator unavailable for tool call");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("error"), GetParam().text);
  EXPECT_TRUE(event->field("duration_ms") != nullptr);
}

// A password that is missing and an alias that cannot be split give the same advice, to enter the
// password again. An unreadable store is a different error, since entering the password again
// would not help.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfobaseAdminFailure,
    testing::Values(FailureCase{"not_stored", "erp", false,
                                "mcp `1c-rac` is not configured: У этой базы задан свой администратор, но пароль не "
                                "найден — задайте его заново на экране «Что нужно…»."},
                    FailureCase{"malformed_alias", "bad", false,
                                "mcp `1c-rac` is not configured: У этой базы задан свой администратор, но пароль не "
                                "найден — задайте его заново на экране «Что нужно…»."},
                    FailureCase{"store_unreadable", "erp", true,
                                "secret for mcp `1c-rac` unavailable: Не удалось прочитать пароль своего "
                                "администратора базы из хранилища. Проверьте доступность хранилища в настройках "
                                "клиента."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
