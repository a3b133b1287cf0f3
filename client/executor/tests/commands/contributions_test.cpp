// The window's list and retract of the user's own contributions, over a
// scripted contributions client.
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_exec_wiki/contributions_session.hpp"

namespace qel_executor::testing {
namespace {

namespace http = qel_exec_wiki::contributions_http;
namespace session = qel_exec_wiki::contributions_session;

// Retract and list note their arguments in calls before looking at failure, so a call that is then
// refused is still counted. An empty calls therefore proves that the command stopped before
// reaching the service.
class ScriptedContributions final : public http::ContributionsClient {
 public:
  std::string debug_text() const override { return "ScriptedContributions"; }
  boost::asio::awaitable<std::expected<http::SubmitContributionResponse, http::ContributionsError>> submit(
      std::string, http::SubmitContributionRequest) override {
    // The commands tested here do not submit; a stray call would get HTTP 500 and leave no trace
    // in calls.
    co_return std::unexpected(http::ContributionsError::http(500));
  }
  boost::asio::awaitable<std::expected<http::RetractContributionResponse, http::ContributionsError>> retract(
      std::string access_key, std::string pseudonym, std::string contribution_id) override {
    calls.push_back(access_key + " " + pseudonym + " " + contribution_id);
    if (failure) co_return std::unexpected(*failure);
    co_return http::RetractContributionResponse{"retracted", "2026-01-01T00:00:00Z"};
  }
  boost::asio::awaitable<std::expected<http::MyContributionsResponse, http::ContributionsError>> list_my(
      std::string access_key, std::string pseudonym) override {
    calls.push_back(access_key + " " + pseudonym);
    // failure is not cleared after use, so it applies to each later call until a test replaces it.
    if (failure) co_return std::unexpected(*failure);
    http::MyContributionsResponse answer;
    // The first item has both optional members empty and the second has both set, so the two
    // branches of the conversion are covered.
    answer.items.push_back({"c1", "pending", std::nullopt, "t1", std::nullopt, false});
    answer.items.push_back({"c2", "accepted", "skill", "t2", "u2", true});
    // Deliberately unequal to the two items above, and expected to be absent from the reply.
    answer.total = 7;
    co_return answer;
  }

  std::vector<std::string> calls;
  std::optional<http::ContributionsError> failure;
};

class ContributionsCommands : public ::testing::Test {
 protected:
  ContributionsCommands() {
    // Has to be set before register_table(), since the two message types are registered only when
    // this part of the context is present. It shares state with the fixture, which is how greet()
    // can connect the commands later.
    h.context.contributions = commands::ContributionsCommands{state, h.io.get_executor()};
    h.register_table();
  }
  // Publishes a server connection. Until this is called the commands answer that contributions are
  // not configured, which the first test relies on.
  void greet() {
    state->publish(session::ContributionsContext{"", "the-key", client, h.secrets});
    // The t1 given here is the same segment that appears in the name of the stored pseudonym.
    h.put_profile(Value{{"commit_state", "committed"}}, "t1");
  }
  // The fixture stores no pseudonym itself, so a test reads it after the command has run. value()
  // throws if there is none.
  std::string pseudonym() { return h.secrets->get("com.qel.t1.l3.contributor_pseudonym", "primary").value(); }

  Harness h;
  std::shared_ptr<session::ContributionsState> state = std::make_shared<session::ContributionsState>();
  std::shared_ptr<ScriptedContributions> client = std::make_shared<ScriptedContributions>();
};

// greet() is not called, so there is no connection. Payload errors must still win, which proves
// the order of the checks.
TEST_F(ContributionsCommands, RetractPayloadsAreCheckedFirstThenTheGate) {
  struct Case {
    Value payload;
    std::string detail_start;
  };
  for (const auto& c : std::vector<Case>{
           {Value::object(), "payload.contribution_id required: "},
           {{{"contribution_id", 5}}, "payload.contribution_id required: "},
           {{{"contribution_id", ""}}, "payload.contribution_id must not be empty"},
           {{{"contribution_id", "not-a-uuid"}}, "payload.contribution_id must be a UUID"},
       }) {
    const auto outcome = h.send("qel/wiki.retract_contribution", c.payload);
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.code(), "QEL_E_INVALID_ARGS") << c.payload.dump();
    // Compared by prefix because the "required" details go on with further text after the colon.
    EXPECT_TRUE(error.detail().starts_with(c.detail_start)) << error.detail();
  }
  for (const char* type : {"qel/wiki.retract_contribution", "qel/wiki.list_my_contributions"}) {
    // 32 hex digits without hyphens count as a valid UUID, so the retract gets past its payload
    // checks and fails on the missing connection. The list command is sent the same payload and
    // does not object to it.
    const auto outcome = h.send(type, {{"contribution_id", "0123456789abcdef0123456789abcdef"}});
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.code(), "QEL_E_INTERNAL") << type;
    EXPECT_EQ(error.detail(), "wiki contributions not configured (no active server connection)");
  }
  EXPECT_TRUE(client->calls.empty());
}

TEST_F(ContributionsCommands, RetractSendsTheLowerCaseHyphenatedIdUnderThePseudonym) {
  greet();
  // The id comes in braces and mixed case and must leave as 0123abcd-89ab-4def-8123-456789abcdef,
  // both to the service and in the log. The unknown member is ignored.
  const auto outcome = h.send("qel/wiki.retract_contribution",
                              {{"contribution_id", "{0123ABCD-89AB-4DEF-8123-456789ABCDEF}"}, {"other", 1}});
  const auto reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/wiki.retract_contribution.result");
  EXPECT_EQ(reply.payload, (Value{{"status", "retracted"}, {"retraction_at", "2026-01-01T00:00:00Z"}}));
  ASSERT_EQ(client->calls.size(), 1u);
  EXPECT_EQ(client->calls[0], "the-key " + pseudonym() + " 0123abcd-89ab-4def-8123-456789abcdef");
  const auto logged = h.logs->find(qel_observability::Level::Info, "qel::ipc", "wiki.retract_contribution ok");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("contribution_id"), "0123abcd-89ab-4def-8123-456789abcdef");
}

TEST_F(ContributionsCommands, ListGivesEveryItemWithNullsAndNoTotal) {
  greet();
  const auto outcome = h.send("qel/wiki.list_my_contributions", Value::object());
  const auto reply = reply_of(outcome);
  // Whole-value equality: an unset optional must be an explicit null, and an extra total member
  // would fail the comparison.
  EXPECT_EQ(reply.payload,
            (Value{{"contributions",
                    {{{"contribution_id", "c1"}, {"status", "pending"}, {"related_skill_id", nullptr},
                      {"received_at", "t1"}, {"retraction_until_at", nullptr}, {"bonus_granted", false}},
                     {{"contribution_id", "c2"}, {"status", "accepted"}, {"related_skill_id", "skill"},
                      {"received_at", "t2"}, {"retraction_until_at", "u2"}, {"bonus_granted", true}}}}}));
}

TEST_F(ContributionsCommands, ServiceRefusalsAreTheCallersOnlyFromFourHundredToFourNinetyNine) {
  greet();
  struct Case {
    http::ContributionsError failure;
    std::string code;
  };
  // A 409 is blamed on the caller's arguments. A 500, and a transport error that has no status at
  // all, become internal errors. In each case the detail is the client's own error text,
  // unchanged.
  for (const auto& c : std::vector<Case>{{http::ContributionsError::http(409), "QEL_E_INVALID_ARGS"},
                                         {http::ContributionsError::http(500), "QEL_E_INTERNAL"},
                                         {http::ContributionsError::transport("request timed out"), "QEL_E_INTERNAL"}}) {
    client->failure = c.failure;
    const auto outcome = h.send("qel/wiki.list_my_contributions", Value::object());
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.code(), c.code) << c.failure.text();
    EXPECT_EQ(error.detail(), c.failure.text());
  }
}

TEST_F(ContributionsCommands, AMalformedStoredPseudonymIsReportedByItsLengthOnly) {
  greet();
  // Replaces whatever is stored with 13 bytes that do not fit the pattern. The error may give the
  // length but not the content, since the stored value could be a real secret.
  ASSERT_TRUE(h.secrets->set("com.qel.t1.l3.contributor_pseudonym", "primary", "my-own-secret").has_value());
  const auto outcome = h.send("qel/wiki.list_my_contributions", Value::object());
  const auto& error = error_of(outcome);
  EXPECT_EQ(error.code(), "QEL_E_INTERNAL");
  EXPECT_EQ(error.detail(), "invalid pseudonym in keychain: 13 bytes (expected pattern `pseudonym_<8hex>`)");
  // The pattern is checked before the service is called, so the bad value does not leave the
  // machine this way.
  EXPECT_TRUE(client->calls.empty());
}

TEST(ContributionsTable, WithoutTheGateTheTypesAreNotRegistered) {
  // The contributions part of the context is left unset.
  Harness h;
  for (const char* type : {"qel/wiki.retract_contribution", "qel/wiki.list_my_contributions"}) {
    const auto outcome = h.send(type, Value::object());
    const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
    ASSERT_NE(failure, nullptr) << type;
    // NoHandler means that the router does not know the type at all. This differs from the
    // internal error given when the types are registered but no connection exists.
    EXPECT_EQ(failure->error.kind(), qel_exec_proto::IpcError::Kind::NoHandler) << type;
  }
}

}  // namespace
}  // namespace qel_executor::testing
