// qel/api_key.set and qel/api_key.get over the machine store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"
#include "qel_platform/host.hpp"

namespace qel_executor::testing {
namespace {

// Sends the two access key commands through the handler table and checks the answer, the store and
// the log together. A key passes through two gates: its form is judged first and answered with
// InvalidPayload, then the store may refuse it, which is answered as a failure of the handler or
// as a denied permission. Reading back tells whether a key is present and does not return it. The
// last test swaps the store for one with a failure of the test's choosing and has to register the
// entries again for that.
const std::string kKey = "qelPref1." + std::string("Pl4ntedAccessKeySecretPart_0123456789-");

TEST_F(SecretCommands, AccessKeyIsStoredAndOnlyItsPresenceAndLengthShow) {
  EXPECT_EQ(reply_of(send("qel/api_key.get", nullptr)).payload, (Value{{"present", false}}));
  // The unknown field "other" must not get in the way of the set.
  const Envelope reply = reply_of(send("qel/api_key.set", Value{{"api_key", kKey}, {"other", 1}}));
  EXPECT_EQ(reply.type, "qel/api_key.set.result");
  EXPECT_EQ(reply.payload, (Value{{"stored", true}}));
  EXPECT_EQ(stored("com.qel.default.api-key", "primary"), kKey);
  // The payload of the get is ignored: null, an array and a string bring the same answer as the
  // null sent before the key was stored.
  for (const Value& payload : {Value(nullptr), Value::array({1}), Value("text")}) {
    EXPECT_EQ(reply_of(send("qel/api_key.get", payload)).payload, (Value{{"present", true}}));
  }
  const auto event = h->logs->find(qel_observability::Level::Info, "qel::ipc", "api_key.set");
  ASSERT_TRUE(event);
  // The length is written to the log, while the answer to the get holds just the presence.
  EXPECT_EQ(event->field_text("len"), std::to_string(kKey.size()));
  EXPECT_EQ(event->field_text("service"), "com.qel.default.api-key");
  EXPECT_FALSE(leaked(kKey));
  // A piece of the key is looked for too, because a shortened key in the log would slip past the
  // search for the whole.
  EXPECT_FALSE(leaked("Pl4ntedAccessKey"));
}

TEST_F(SecretCommands, AccessKeyFormRefusals) {
  struct Case {
    Value payload;
    std::string detail;
  };
  // Exactly the shortest secret that is accepted, so a case built on it fails for its other defect
  // alone.
  const std::string secret32(32, 'a');
  // The cases sit just past the limits: a prefix of 7 characters, a secret of 31. With ".x" added
  // the secret is 34 characters long, passes the length rule and fails on the second dot. The
  // leading space is not trimmed away but counted as a wrong character. "ключ" is four letters but
  // eight bytes in UTF-8, and the expected answer is the one about the alphabet, not the one about
  // length.
  const std::vector<Case> cases = {
      {Value::array({kKey}), "payload.api_key (string) is required"},
      {Value{{"api_key", 5}}, "payload.api_key (string) is required"},
      {Value{{"api_key", ""}}, "api_key must have <prefix>.<secret> shape"},
      {Value{{"api_key", "1234567." + secret32}}, "api_key prefix must be at least 8 characters"},
      {Value{{"api_key", "12345678." + std::string(31, 'a')}}, "api_key secret must be at least 32 characters"},
      {Value{{"api_key", "12345678." + secret32 + ".x"}}, "api_key segments must be base64url ([A-Za-z0-9_-]) only"},
      {Value{{"api_key", " 2345678." + secret32}}, "api_key segments must be base64url ([A-Za-z0-9_-]) only"},
      {Value{{"api_key", "ключ." + secret32}}, "api_key segments must be base64url ([A-Za-z0-9_-]) only"},
  };
  for (const auto& c : cases) {
    const auto error = error_of(send("qel/api_key.set", c.payload));
    EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::InvalidPayload) << c.detail;
    EXPECT_EQ(error.detail(), c.detail);
  }
  // The store file was not even created, so the form is judged before the store is written to.
  EXPECT_FALSE(fs::exists(store->path()));
  // The other side of the limits: 8 and 32 characters exactly must get a reply.
  reply_of(send("qel/api_key.set", Value{{"api_key", "12345678." + secret32}}));
}

TEST_F(SecretCommands, AccessKeyStoreFailures) {
  // Well formed but nine characters over the store's limit, so the form check lets it through and
  // the store is what refuses it.
  const std::string huge = "12345678." + std::string(qel_keyring::kMaxSecretLen, 'a');
  const auto too_large = error_of(send("qel/api_key.set", Value{{"api_key", huge}}));
  EXPECT_EQ(too_large.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  // A directory at the place of the store file makes reading fail. This works because the refused
  // write above has left no file there.
  fs::create_directories(store->path());
  const auto unreadable = error_of(send("qel/api_key.get", nullptr));
  EXPECT_EQ(unreadable.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  const auto event = h->logs->find(qel_observability::Level::Warn, "qel::ipc", "keyring error");
  ASSERT_TRUE(event);
  // The event found is the one of the refused write, although the failed read came after it.
  EXPECT_EQ(event->field_text("kind"), "qel/api_key.set");
  // The first 64 characters are enough to notice a value that was cut before it was logged.
  EXPECT_FALSE(leaked(huge.substr(0, 64)));
}

// A store whose every write fails with `failure`.
class RefusingStore final : public qel_keyring::SecretStore {
 public:
  std::string debug_text() const override { return "RefusingStore"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(failure);
  }
  // Reading fails with the same error as writing.
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view, std::string_view) override {
    return std::unexpected(failure);
  }
  // Removal reports success and has answers false; neither looks at failure.
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override { return false; }
  // Public and changeable, so a test can switch the error between two commands without building
  // new handlers.
  qel_keyring::KeyringError failure;
};

// The machine store refuses an account outside its group: the answer is the
// program's own text with the group and the command, the store's own words
// go to the log only.
TEST_F(SecretCommands, AnAccountOutsideTheGroupIsToldTheGroupAndTheCommand) {
  const std::string refusal =
      "постановка замка: Operation not permitted (os error 1); the machine's secrets are shared by the members of the group `qel`";
  auto refusing = std::make_shared<RefusingStore>();
  // The true after the text marks the refusal as one of group membership. The error further down
  // leaves it out and gets the general internal answer.
  refusing->failure = qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{refusal, true}};
  // The context has to hold the refusing store before the entries are built from it in the next
  // statement.
  h->context.secrets = refusing;
  register_entries(commands::api_key::entries(h->context, commands::Stamp{h->clock, h->random}));
  const auto error = error_of(send("qel/api_key.set", Value{{"api_key", kKey}}));
  EXPECT_EQ(error.code(), "QEL_E_PERMISSION_DENIED");
  // The command in the answer must name the account this process runs under, so the expected text
  // is put together from the machine and not fixed.
  const std::string account = qel_platform::account_name();
  EXPECT_THAT(error.detail(), ::testing::HasSubstr("не входит в группу qel"));
  EXPECT_THAT(error.detail(), ::testing::HasSubstr("«usermod -aG qel " + account + "»"));
  EXPECT_THAT(error.detail(), ::testing::Not(::testing::HasSubstr("Operation not permitted")));
  const auto event = h->logs->find(qel_observability::Level::Warn, "qel::ipc", "access key refused: account outside the secrets group");
  ASSERT_TRUE(event);
  EXPECT_THAT(event->field_text("error").value_or(""), ::testing::HasSubstr("Operation not permitted (os error 1)"));
  // Any other failure of the store keeps its own answer.
  refusing->failure = qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{"disk gone"}};
  // Same entries as before, with no new registration: they share the store object and meet its new
  // error at the next write.
  EXPECT_EQ(error_of(send("qel/api_key.set", Value{{"api_key", kKey}})).code(), "QEL_E_INTERNAL");
}

}  // namespace
}  // namespace qel_executor::testing
