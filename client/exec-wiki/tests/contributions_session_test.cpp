// The contributions gate driven through the session's hooks and inbound
// envelopes, without a socket.
#include <gtest/gtest.h>

#include <qel_exec_proto/testing/run_to_end.hpp>

#include "fixture.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace session = contributions_session;
using qel_base::Uuid;

// kHello and kTrace identify the hello the gate must see answered. kOther is the value that
// matches neither, used wherever a case needs a wrong id.
const Uuid kHello = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kTrace = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
const Uuid kOther = Uuid::parse("33333333-3333-4333-8333-333333333333").value();

// Takes the place of the handler behind the gate and succeeds for every envelope. The count rises
// only when the returned coroutine is run, so it shows that the gate awaited the call.
class CountingInbound final : public qel_exec_proto::WsInboundHandler {
 public:
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(qel_exec_proto::Envelope) override {
    ++handled;
    co_return std::expected<void, qel_exec_proto::WsHandlerError>{};
  }
  int handled = 0;
};

// A welcome the gate accepts, from which the bad cases are made by changing one field. Its
// server_time shows that fractional seconds and a zone offset are valid.
Json welcome_payload() {
  return Json{{"server_version", "1.2"}, {"protocol_version", "0.1"}, {"server_time", "2025-01-31T10:00:00.5+03:00"},
              {"features", Json::array({"kb"})}};
}

// The defaults answer the frame sent by hello(): same id, same trace and no session id. A test
// overrides just the part it wants wrong.
qel_exec_proto::Envelope envelope(std::string type, Json payload, std::optional<Uuid> in_reply_to = kHello,
                                  Uuid trace = kTrace, std::optional<Uuid> session_id = std::nullopt) {
  return {kOther, std::move(type), session_id, trace, in_reply_to, "2025-01-31T10:00:00Z", std::move(payload)};
}

class ContributionsGate : public WikiDb {
 protected:
  // With valid false, configure() receives the error instead of a context. The valid context has
  // an empty tenant, which acquire_context fills in from the profile.
  std::shared_ptr<session::ContributionsSession> make(bool valid = true) {
    std::expected<session::ContributionsContext, contributions_http::ContributionsError> configuration =
        std::unexpected(contributions_http::ContributionsError::transport("invalid contributions server address"));
    if (valid) configuration = session::ContributionsContext{"", "key", nullptr, nullptr};
    return session::configure(state_, std::move(configuration), nullptr, inbound_);
  }
  void hello(session::ContributionsSession& gate) {
    // Named, not a braced temporary: g++ 12 destroys those twice in a co_await.
    const qel_exec_proto::FrameMeta meta{"hello", 10, kHello, std::nullopt, kTrace};
    // The lambda captures by reference, and its coroutine uses those captures after suspending.
    // That holds because run() completes before the full expression ends and the lambda is
    // destroyed.
    run([&]() -> boost::asio::awaitable<bool> {
      co_await gate.on_frame_sent(meta);
      co_return true;
    }());
  }
  void receive(session::ContributionsSession& gate, qel_exec_proto::Envelope e) {
    EXPECT_TRUE(run(gate.handle(std::move(e))).has_value());
  }
  // Hides the run() of WikiDb: tasks here share the fixture's io_context instead of getting a new
  // one per call.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io_, std::move(task));
  }

  boost::asio::io_context io_;
  // Shared with the gate: the gate opens and closes it, and the tests read it to see the outcome.
  std::shared_ptr<session::ContributionsState> state_ = std::make_shared<session::ContributionsState>();
  std::shared_ptr<CountingInbound> inbound_ = std::make_shared<CountingInbound>();
};

TEST_F(ContributionsGate, OnlyAWellFormedWelcomeToOurHelloOpensIt) {
  auto missing = [](const char* name) {
    Json p = welcome_payload();
    p.erase(name);
    return p;
  };
  auto with = [](const char* name, Json value) {
    Json p = welcome_payload();
    p[name] = std::move(value);
    return p;
  };
  struct Case {
    const char* what;
    qel_exec_proto::Envelope welcome;
  };
  // Each envelope differs from a good welcome in one respect, so a case that opens the gate points
  // to the check that let it through.
  const std::vector<Case> ignored = {
      {"another hello", envelope("welcome", welcome_payload(), kOther)},
      {"no in_reply_to", envelope("welcome", welcome_payload(), std::nullopt)},
      {"another trace", envelope("welcome", welcome_payload(), kHello, kOther)},
      {"a session id", envelope("welcome", welcome_payload(), kHello, kTrace, kOther)},
      {"a number among features", envelope("welcome", with("features", Json::array({"kb", 3})))},
      {"no features", envelope("welcome", missing("features"))},
      {"a thirteenth month", envelope("welcome", with("server_time", "2025-13-01T00:00:00Z"))},
      {"free text as time", envelope("welcome", with("server_time", "yesterday"))},
      {"an empty version", envelope("welcome", with("server_version", ""))},
      {"not a welcome", envelope("session_resumed", welcome_payload())},
  };
  auto gate = make();
  receive(*gate, envelope("welcome", welcome_payload()));
  EXPECT_FALSE(state_->available()) << "a welcome before any hello";
  // One hello serves the whole loop. The good welcome at the end still opens the gate, so an
  // ignored envelope does not use up the pending hello.
  hello(*gate);
  for (const auto& c : ignored) {
    receive(*gate, c.welcome);
    EXPECT_FALSE(state_->available()) << c.what;
  }
  // The features list must be present and hold strings, but it may be empty.
  receive(*gate, envelope("welcome", with("features", Json::array())));
  EXPECT_TRUE(state_->available());
  ASSERT_TRUE(state_->current().has_value());
  EXPECT_EQ(state_->current()->access_key, "key");
  // The two extra envelopes are the welcome before the hello and the accepted one: 10 + 2 = 12.
  EXPECT_EQ(inbound_->handled, static_cast<int>(ignored.size()) + 2) << "every envelope goes on to the bridge";
}

TEST_F(ContributionsGate, AFatalErrorAndEveryNewConnectionCloseIt) {
  auto gate = make();
  // Every opening needs a new hello, because a welcome uses up the one it answers. Reusing the
  // same hello id is fine.
  const auto open = [&] {
    hello(*gate);
    receive(*gate, envelope("welcome", welcome_payload()));
    ASSERT_TRUE(state_->available());
  };
  open();
  // Only the JSON boolean true closes the gate; the string "true" leaves it open.
  receive(*gate, envelope("error", Json{{"fatal", "true"}}));
  EXPECT_TRUE(state_->available()) << "fatal given as a string";
  receive(*gate, envelope("error", Json{{"fatal", true}}));
  EXPECT_FALSE(state_->available());

  open();
  run([&]() -> boost::asio::awaitable<bool> {
    co_await gate->on_connected();
    co_return true;
  }());
  EXPECT_FALSE(state_->available());
  receive(*gate, envelope("welcome", welcome_payload()));
  EXPECT_FALSE(state_->available()) << "the hello of the last connection was answered already";

  open();
  run([&]() -> boost::asio::awaitable<bool> {
    co_await gate->on_auth_rejected();
    co_return true;
  }());
  EXPECT_FALSE(state_->available());
}

TEST_F(ContributionsGate, AnUnusableConfigurationKeepsItClosedForTheRun) {
  // The capture has to exist before make(), since the warning is logged while the gate is being
  // configured.
  qel_observability::testing::ScopedCapture capture;
  auto gate = make(false);
  EXPECT_TRUE(capture->contains(qel_observability::Level::Warn, "qel::contributions",
                                "wiki contributions disabled: invalid configuration"));
  hello(*gate);
  receive(*gate, envelope("welcome", welcome_payload()));
  EXPECT_FALSE(state_->available());
}

TEST_F(ContributionsGate, ConsumersGetTheCommittedProfilesTenantOrNothing) {
  // The context is published directly, without a gate or a welcome, so the results below depend on
  // the profile and this state alone.
  state_->publish(session::ContributionsContext{"", "key", nullptr, nullptr});
  const auto acquire = [&] { return run(session::acquire_context(*state_, shared_.get())); };
  EXPECT_FALSE(acquire().has_value()) << "no profile";
  const auto put = [&](const char* commit_state) {
    const qel_exec_core::db::profile::ProfileFields fields{"t1", "", "", Json{{"commit_state", commit_state}}};
    ASSERT_TRUE(qel_exec_core::db::profile::upsert_profile(conn(), *clock_, fields).has_value());
    // conn() leaves the test holding the database lock. It is let go here because acquire() works
    // through the same shared handle.
    release_lock();
  };
  put("draft");
  EXPECT_FALSE(acquire().has_value()) << "a draft profile";
  put("committed");
  const auto context = acquire();
  ASSERT_TRUE(context.has_value());
  // The published context had an empty tenant, so "t1" can only have come from the committed
  // profile.
  EXPECT_EQ(context->tenant_id, "t1");
  // The committed profile is still stored, so clearing the state is by itself enough to leave
  // consumers with nothing.
  state_->publish(std::nullopt);
  EXPECT_FALSE(acquire().has_value()) << "the gate closed";
}

}  // namespace
}  // namespace qel_exec_wiki::testing
