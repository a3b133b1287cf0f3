// qel/keychain.store and qel/keychain.has over the machine store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
// Stores secrets through qel/keychain.store, reads the records back directly and asks
// qel/keychain.has about them, in both the object and the array form of the request. This secret
// ends in a space, so trimming it by mistake along with the names would show at once. Storing a
// password also discards saved access checks that relied on the previous one, which put_check and
// access_rows make visible. Refused or failed stores must leave both the keychain file and those
// checks as they were.
constexpr std::string_view kKeychainStoreSecret = "Pl4nted-Secret value ";

// The parameter order matches the positions in the array form of the request.
Value store_request(std::string tenant, std::string purpose, std::string account, std::string secret) {
  return {{"tenant_id", std::move(tenant)}, {"purpose", std::move(purpose)}, {"account", std::move(account)}, {"secret", std::move(secret)}};
}

TEST_F(SecretCommands, StoreTrimsTheNamesKeepsTheSecretAndAnswersTheAlias) {
  // Names lose ordinary spaces and the no-break space. The account may hold `::` itself: tenant
  // and purpose may not, so the first `::` in the alias ends the service name and the rest,
  // "dom::admin", is the account.
  const auto outcome = send("qel/keychain.store", store_request(" t1 ", "\u00a0cluster-password ", " dom::admin ", std::string(kKeychainStoreSecret)));
  const Envelope reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/keychain.store.result");
  EXPECT_EQ(reply.payload, (Value{{"stored", true}, {"alias", "com.qel.t1.cluster-password::dom::admin"}}));
  EXPECT_EQ(stored("com.qel.t1.cluster-password", "dom::admin"), std::string(kKeychainStoreSecret));
  const auto event = h->logs->find(qel_observability::Level::Info, "qel::ipc", "keychain.store");
  ASSERT_TRUE(event);
  // The log carries the length of the secret, trailing space included, never its text.
  EXPECT_EQ(event->field_text("secret_len"), std::to_string(kKeychainStoreSecret.size()));
  EXPECT_FALSE(leaked(kKeychainStoreSecret));
}

TEST_F(SecretCommands, StoreAcceptsTheArrayFormAndIgnoresOtherMembers) {
  reply_of(send("qel/keychain.store", Value::array({"t1", "ssh-key", "root", "k1"})));
  // Store ignores a member it does not know, whereas qel/keychain.has refuses one.
  Value extra = store_request("t1", "ssh-key", "admin", "k2");
  extra["comment"] = "ignored";
  reply_of(send("qel/keychain.store", extra));
  EXPECT_EQ(stored("com.qel.t1.ssh-key", "root"), "k1");
  EXPECT_EQ(stored("com.qel.t1.ssh-key", "admin"), "k2");
}

TEST_F(SecretCommands, StoreRefusals) {
  struct Case {
    std::string name;
    Value payload;
    std::string detail;
  };
  const std::string long_message =
      "арендатор и назначение (их подставляет программа, поля tenant_id и purpose) не должны содержать `::`";
  // 2100 letters of two bytes each give 4200 bytes. That is under 4096 characters but over 4096
  // bytes, so the case fails only if bytes are counted.
  std::string cyrillic;
  for (int i = 0; i < 2100; ++i) cyrillic += "ж";
  // The form of an access key is checked only for the default, api-key, primary entry; "short.key"
  // has five characters before the dot where eight are needed.
  const std::vector<Case> cases = {
      {"missing_secret", Value{{"tenant_id", "t1"}, {"purpose", "ssh-key"}, {"account", "a"}}, "payload: missing field `secret`"},
      {"blank_account", store_request("t1", "ssh-key", " \t", "x"), "tenant_id, purpose и account не должны быть пустыми"},
      {"separator_in_tenant", store_request("a::b", "ssh-key", "a", "x"), long_message},
      {"separator_in_purpose", store_request("t1", "ssh::key", "a", "x"), long_message},
      {"empty_secret", store_request("t1", "ssh-key", "a", ""), "secret не должен быть пустым"},
      {"secret_of_4097_bytes", store_request("t1", "ssh-key", "a", std::string(4097, 'x')), "secret превышает 4096 байт в кодировке UTF-8"},
      {"cyrillic_secret_of_4200_bytes", store_request("t1", "ssh-key", "a", cyrillic), "secret превышает 4096 байт в кодировке UTF-8"},
      {"access_key_of_wrong_form", store_request("default", "api-key", "primary", "short.key"), "api_key prefix must be at least 8 characters"},
  };
  for (const auto& c : cases) {
    const auto error = error_of(send("qel/keychain.store", c.payload));
    EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload) << c.name;
    EXPECT_THAT(error.detail(), HasSubstr(c.detail)) << c.name;
  }
  // This must stand before the accepted store below, which creates the file. Exactly 4096 bytes
  // are still allowed, one more is refused above.
  EXPECT_FALSE(fs::exists(store->path())) << "nothing was written";
  reply_of(send("qel/keychain.store", store_request("t1", "ssh-key", "a", std::string(4096, 'x'))));
}

TEST_F(SecretCommands, TheAccessKeyEntryTakesAKeyOfTheRightForm) {
  // Eight characters before the dot is the shortest prefix accepted.
  const std::string key = "abcdefgh." + std::string(32, 'Z');
  reply_of(send("qel/keychain.store", store_request("default", "api-key", "primary", key)));
  EXPECT_EQ(stored("com.qel.default.api-key", "primary"), key);
  // Another account of the same service is not the access key.
  reply_of(send("qel/keychain.store", store_request("default", "api-key", "backup", "any text")));
  EXPECT_FALSE(leaked(key));
}

TEST_F(SecretCommands, StoreForgetsTheChecksMadeWithTheReplacedSecret) {
  // The rows listed are those expected to survive, not those removed.
  struct Case {
    std::string purpose;
    std::vector<std::string> left;
  };
  // A shared purpose drops only checks put with false: db-password removes ib2/db and leaves
  // ib1/db. A base purpose drops the check of its own infobase whatever the flag, as base-ib2-db
  // does with ib2/db. The id is matched without case, and the ending picks the kind: "-ib" for
  // infobase_admin, "-db" for db. The cluster password touches none of them.
  const std::vector<Case> cases = {
      {"db-password", {"ib1/db", "ib1/infobase_admin", "ib2/infobase_admin"}},
      {"infobase-password", {"ib1/db", "ib1/infobase_admin", "ib2/db"}},
      {"base-IB1-ib", {"ib1/db", "ib2/db", "ib2/infobase_admin"}},
      {"base-ib2-db", {"ib1/db", "ib1/infobase_admin", "ib2/infobase_admin"}},
      {"cluster-password", {"ib1/db", "ib1/infobase_admin", "ib2/db", "ib2/infobase_admin"}},
  };
  for (const auto& c : cases) {
    // The previous round removed some rows, so each round rebuilds the same four.
    h->exec("DELETE FROM access_checks");
    put_check("ib1", "db", true);
    put_check("ib1", "infobase_admin", true);
    put_check("ib2", "db", false);
    put_check("ib2", "infobase_admin", false);
    reply_of(send("qel/keychain.store", store_request("t1", c.purpose, "u", "pw")));
    EXPECT_EQ(access_rows(), c.left) << c.purpose;
  }
}

TEST_F(SecretCommands, StoreFailureIsAHandlerFailureAndChangesNothingElse) {
  fs::create_directories(store->path());  // a folder where the file must go
  // A successful store of db-password would drop this row. That it survives shows the checks are
  // forgotten only once the secret has been written.
  put_check("ib1", "db", false);
  const auto error = error_of(send("qel/keychain.store", store_request("t1", "db-password", "u", std::string(kKeychainStoreSecret))));
  // The request itself was valid, so the failure is reported as the handler's and not as a bad
  // payload.
  EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  EXPECT_EQ(access_rows(), std::vector<std::string>{"ib1/db"});
  const auto event = h->logs->find(qel_observability::Level::Warn, "qel::ipc", "keyring error");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("kind"), "qel/keychain.store");
  EXPECT_FALSE(leaked(kKeychainStoreSecret));
}

TEST_F(SecretCommands, HasTellsPresenceAndRefusesUnknownMembers) {
  const Value triple{{"tenant_id", "t1"}, {"purpose", "ssh-key"}, {"account", "root"}};
  EXPECT_EQ(reply_of(send("qel/keychain.has", triple)).payload, (Value{{"present", false}}));
  reply_of(send("qel/keychain.store", store_request("t1", "ssh-key", "root", std::string(kKeychainStoreSecret))));
  // The padded names in array form must lead to the record stored just above.
  EXPECT_EQ(reply_of(send("qel/keychain.has", Value::array({" t1", "ssh-key", "root "}))).payload, (Value{{"present", true}}));
  Value extra = triple;
  // A secret sent to this command by mistake is refused by the name of its member; leaked() at the
  // end checks that the value was not repeated.
  extra["secret"] = std::string(kKeychainStoreSecret);
  const auto error = error_of(send("qel/keychain.has", extra));
  EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload);
  EXPECT_THAT(error.detail(), HasSubstr("payload: unknown field `secret`"));
  // The array form needs all three names; a shorter one is refused by its length.
  EXPECT_THAT(error_of(send("qel/keychain.has", Value::array({"t1", "ssh-key"}))).detail(), HasSubstr("payload: invalid length 2"));
  EXPECT_FALSE(leaked(kKeychainStoreSecret));
}

}  // namespace
}  // namespace qel_executor::testing
