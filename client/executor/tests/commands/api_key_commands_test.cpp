// qel/api_key.set and qel/api_key.get over the machine store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

const std::string kKey = "qelPref1." + std::string("Pl4ntedAccessKeySecretPart_0123456789-");

TEST_F(SecretCommands, AccessKeyIsStoredAndOnlyItsPresenceAndLengthShow) {
  EXPECT_EQ(reply_of(send("qel/api_key.get", nullptr)).payload, (Value{{"present", false}}));
  const Envelope reply = reply_of(send("qel/api_key.set", Value{{"api_key", kKey}, {"other", 1}}));
  EXPECT_EQ(reply.type, "qel/api_key.set.result");
  EXPECT_EQ(reply.payload, (Value{{"stored", true}}));
  EXPECT_EQ(stored("com.qel.default.api-key", "primary"), kKey);
  for (const Value& payload : {Value(nullptr), Value::array({1}), Value("text")}) {
    EXPECT_EQ(reply_of(send("qel/api_key.get", payload)).payload, (Value{{"present", true}}));
  }
  const auto event = h->logs->find(qel_observability::Level::Info, "qel::ipc", "api_key.set");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("len"), std::to_string(kKey.size()));
  EXPECT_EQ(event->field_text("service"), "com.qel.default.api-key");
  EXPECT_FALSE(leaked(kKey));
  EXPECT_FALSE(leaked("Pl4ntedAccessKey"));
}

TEST_F(SecretCommands, AccessKeyFormRefusals) {
  struct Case {
    Value payload;
    std::string detail;
  };
  const std::string secret32(32, 'a');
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
  EXPECT_FALSE(fs::exists(store->path()));
  reply_of(send("qel/api_key.set", Value{{"api_key", "12345678." + secret32}}));
}

TEST_F(SecretCommands, AccessKeyStoreFailures) {
  const std::string huge = "12345678." + std::string(qel_keyring::kMaxSecretLen, 'a');
  const auto too_large = error_of(send("qel/api_key.set", Value{{"api_key", huge}}));
  EXPECT_EQ(too_large.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  fs::create_directories(store->path());
  const auto unreadable = error_of(send("qel/api_key.get", nullptr));
  EXPECT_EQ(unreadable.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  const auto event = h->logs->find(qel_observability::Level::Warn, "qel::ipc", "keyring error");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("kind"), "qel/api_key.set");
  EXPECT_FALSE(leaked(huge.substr(0, 64)));
}

}  // namespace
}  // namespace qel_executor::testing
