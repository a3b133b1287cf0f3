#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_proto {
namespace {

using namespace std::chrono_literals;
using namespace qel_exec_proto::testing;
using qel_base::json::Value;
using qel_observability::Level;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::string_view router_target = "qel_exec_proto::ipc";

// Answers by a fixed outcome; may hold each call until released, and may
// advance the clock to give the dispatch a duration.
class ScriptedHandler final : public IpcHandler {
 public:
  explicit ScriptedHandler(std::function<IpcOutcome(const Envelope&)> answer) : answer_(std::move(answer)) {}

  boost::asio::awaitable<IpcOutcome> handle(const Envelope& request) const override {
    ++calls;
    ++running;
    while (holding) co_await release_.wait();
    --running;
    co_return answer_(request);
  }

  void release() {
    holding = false;
    release_.wake();
  }

  mutable int calls = 0;
  mutable int running = 0;
  bool holding = false;

 private:
  std::function<IpcOutcome(const Envelope&)> answer_;
  mutable Wakeup release_;
};

Value request_json(std::string type) {
  return Value{{"msg_id", "00000000-0000-4000-8000-000000000001"},
               {"type", std::move(type)},
               {"session_id", "00000000-0000-4000-8000-000000000002"},
               {"trace_id", "00000000-0000-4000-8000-000000000003"},
               {"in_reply_to", nullptr},
               {"ts", "2024-01-01T00:00:00Z"},
               {"payload", Value::object()}};
}

class IpcTest : public ::testing::Test {
 protected:
  void register_handler(std::string kind, std::shared_ptr<const IpcHandler> handler) {
    boost::asio::co_spawn(io, router.register_owned(std::move(kind), std::move(handler)), boost::asio::detached);
    settle(io);
  }

  // Starts ipc_send; its result appears once it completes.
  std::shared_ptr<std::optional<std::expected<std::string, std::string>>> start_send(Value request) {
    auto result = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
    auto owned = std::make_shared<Value>(std::move(request));
    boost::asio::co_spawn(io, ipc_send(*owned, router, *clock, random),
                          [result, owned](std::exception_ptr error, std::expected<std::string, std::string> r) {
                            if (error) std::rethrow_exception(error);
                            *result = std::move(r);
                          });
    settle(io);
    return result;
  }

  std::expected<std::string, std::string> send(Value request) {
    auto result = start_send(std::move(request));
    EXPECT_TRUE(result->has_value());
    return result->value_or(std::unexpected("did not complete"));
  }

  Value answer(Value request) { return qel_base::json::parse(send(std::move(request)).value()).value(); }

  qel_observability::testing::ScopedCapture capture;
  boost::asio::io_context io;
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  qel_platform::testing::FakeRandom random{5};
  IpcRouter router{clock};
};

TEST_F(IpcTest, AReplyIsAnsweredWithTheEnvelopeAfterTheKind) {
  register_handler("qel/health.get", std::make_shared<ScriptedHandler>([this](const Envelope& request) {
                     clock->advance(1500ms);
                     return IpcOutcome::reply(reply_to(*clock, random, request, "qel/health.get.result", Value{{"ok", true}}));
                   }));
  const std::string text = send(request_json("qel/health.get")).value();
  EXPECT_THAT(text, StartsWith(R"({"kind":"reply","envelope":{"in_reply_to":"00000000-0000-4000-8000-000000000001",)"));
  const Value reply = qel_base::json::parse(text).value().at("envelope");
  EXPECT_EQ(reply.at("type"), "qel/health.get.result");
  EXPECT_EQ(reply.at("payload"), (Value{{"ok", true}}));

  const auto ok = capture->find(Level::Info, router_target, "ipc dispatch ok (reply)");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->field_text("duration_ms"), "1500");
  EXPECT_EQ(ok->field_text("reply_kind"), "qel/health.get.result");
  EXPECT_THAT(ok->spans, ElementsAre("dispatch"));
  const auto sent = capture->find(Level::Info, "qel_desktop_lib::ws_bridge", "ipc_send: reply");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->field_text("kind"), "qel/health.get");
  EXPECT_EQ(sent->field_text("trace_id"), "00000000-0000-4000-8000-000000000003");
}

TEST_F(IpcTest, TheHandlersOwnLinesCarryTheDispatchSpanAfterItsWaits) {
  auto handler = std::make_shared<ScriptedHandler>([](const Envelope&) {
    qel_observability::info("qel::handler", "after the wait");
    return IpcOutcome::ack();
  });
  handler->holding = true;
  register_handler("qel.log.write", handler);
  auto result = start_send(request_json("qel.log.write"));
  qel_observability::info("qel::elsewhere", "while the handler waits");
  handler->release();
  settle(io);
  ASSERT_TRUE(result->has_value());

  const auto after = capture->find(Level::Info, "qel::handler", "after the wait");
  ASSERT_TRUE(after.has_value());
  EXPECT_THAT(after->spans, ElementsAre("dispatch"));
  const auto elsewhere = capture->find(Level::Info, "qel::elsewhere", "while the handler waits");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->spans.empty()) << "the span does not stay behind on the thread";
}

TEST_F(IpcTest, AnAcknowledgementHasNoEnvelope) {
  register_handler("qel.log.write", std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); }));
  EXPECT_EQ(send(request_json("qel.log.write")), R"({"kind":"ack"})");
  EXPECT_TRUE(capture->contains(Level::Info, router_target, "ipc dispatch ok (notification)"));
}

struct FailureCase {
  std::string name;
  std::function<IpcError(const Envelope&)> make;
  std::string code;
  std::string human_message;
};

TEST_F(IpcTest, FailuresAreAnsweredWithAnErrorEnvelope) {
  const std::vector<FailureCase> cases = {
      {"invalid payload", [](const Envelope& r) { return IpcError::invalid_payload(r.type, "missing field `from`"); },
       "QEL_E_INVALID_ARGS", "invalid payload for `qel/x.do`: missing field `from`"},
      {"handler failed", [](const Envelope& r) { return IpcError::handler_failed(r.type, "db locked"); },
       "QEL_E_INTERNAL", "handler `qel/x.do` failed: db locked"},
      {"user declined", [](const Envelope& r) { return IpcError::user_declined(r.type, "cancelled"); },
       "QEL_E_USER_DECLINED", "user declined `qel/x.do`: cancelled"},
      {"coded",
       [](const Envelope& r) {
         return IpcError::coded(r.type, "Слишком много страниц", "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED");
       },
       "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED", "Слишком много страниц"},
  };
  for (const auto& c : cases) {
    register_handler("qel/x.do", std::make_shared<ScriptedHandler>(
                                     [&c](const Envelope& r) { return IpcOutcome::failure(c.make(r)); }));
    const Value a = answer(request_json("qel/x.do"));
    EXPECT_EQ(a.at("kind"), "error") << c.name;
    EXPECT_EQ(a.at("envelope").at("payload"), (Value{{"error_code", c.code},
                                                     {"human_message", c.human_message},
                                                     {"fatal", false},
                                                     {"retryable", false}}))
        << c.name;
    const auto failed = capture->find(Level::Warn, router_target, "ipc dispatch failed");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->field_text("qel_code"), c.code) << c.name;
    capture->clear();
  }
}

TEST_F(IpcTest, AnUnknownTypeGetsAnErrorEnvelopeReplyingToTheRequest) {
  register_handler("qel/profile.get", std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); }));
  for (const std::string type : {"qel/unknown", "", "QEL/PROFILE.GET"}) {
    const std::string text = send(request_json(type)).value();
    const Value a = qel_base::json::parse(text).value();
    EXPECT_THAT(text, StartsWith(R"({"kind":"error","envelope":{)")) << type;
    const Value& e = a.at("envelope");
    EXPECT_EQ(e.at("type"), "ipc_error");
    EXPECT_EQ(e.at("in_reply_to"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(e.at("trace_id"), "00000000-0000-4000-8000-000000000003");
    EXPECT_EQ(e.at("session_id"), "00000000-0000-4000-8000-000000000002");
    EXPECT_NE(e.at("msg_id"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(e.at("payload").at("error_code"), "QEL_E_INVALID_MESSAGE");
    EXPECT_EQ(e.at("payload").at("human_message"), "no handler registered for message type `" + type + "`");
    const auto missing = capture->find(Level::Warn, router_target, "no ipc handler");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->field_text("kind"), type);
    capture->clear();
  }
}

TEST_F(IpcTest, ARequestThatDoesNotDecodeRunsNoHandler) {
  auto handler = std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); });
  register_handler("qel/x.do", handler);
  Value without_ts = request_json("qel/x.do");
  without_ts.erase("ts");
  Value bad_id = request_json("qel/x.do");
  bad_id["msg_id"] = "not-a-uuid";
  for (const Value& request : {without_ts, bad_id}) {
    const auto result = send(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("QEL_E_INVALID_MESSAGE: invalid JSON: "));
    EXPECT_TRUE(capture->contains(Level::Warn, "qel_desktop_lib::ws_bridge", "ipc_send: invalid envelope"));
  }
  EXPECT_EQ(handler->calls, 0);
}

TEST_F(IpcTest, TheLastRegistrationWins) {
  auto first = std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); });
  auto second = std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); });
  register_handler("qel/x.do", first);
  register_handler("qel/x.do", second);
  send(request_json("qel/x.do"));
  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(second->calls, 1);
  const auto registered = capture->find(Level::Debug, router_target, "ipc handler registered");
  ASSERT_TRUE(registered.has_value());
  EXPECT_THAT(registered->spans, ElementsAre("register_owned"));
  const auto overridden = capture->find(Level::Warn, router_target, "ipc handler overridden");
  ASSERT_TRUE(overridden.has_value());
  EXPECT_EQ(overridden->field_text("kind"), "qel/x.do");
}

TEST_F(IpcTest, SlowHandlersRunSideBySideAndDoNotBlockRegistration) {
  auto slow = std::make_shared<ScriptedHandler>([](const Envelope&) { return IpcOutcome::ack(); });
  slow->holding = true;
  register_handler("qel/x.do", slow);
  auto a = start_send(request_json("qel/x.do"));
  auto b = start_send(request_json("qel/x.do"));
  EXPECT_EQ(slow->running, 2);

  bool registered = false;
  boost::asio::co_spawn(io, router.register_owned("qel/y.do", slow), [&](std::exception_ptr) { registered = true; });
  settle(io);
  EXPECT_TRUE(registered);
  EXPECT_FALSE(a->has_value());

  slow->release();
  settle(io);
  EXPECT_EQ(a->value(), R"({"kind":"ack"})");
  EXPECT_EQ(b->value(), R"({"kind":"ack"})");
}

TEST(IpcError, CodesAndTexts) {
  const std::vector<std::tuple<IpcError, std::string, std::string>> cases = {
      {IpcError::no_handler("t"), "QEL_E_INVALID_MESSAGE", "no handler registered for message type `t`"},
      {IpcError::invalid_payload("t", "d"), "QEL_E_INVALID_ARGS", "invalid payload for `t`: d"},
      {IpcError::handler_failed("t", "d"), "QEL_E_INTERNAL", "handler `t` failed: d"},
      {IpcError::user_declined("t", "d"), "QEL_E_USER_DECLINED", "user declined `t`: d"},
      {IpcError::coded("t", "m", "QEL_E_OWN"), "QEL_E_OWN", "m"},
      {IpcError::invalid_envelope(EnvelopeError::empty_type()), "QEL_E_INVALID_MESSAGE",
       "envelope `type` must be a non-empty string"},
      {IpcError::invalid_envelope(EnvelopeError::json("eof")), "QEL_E_INVALID_MESSAGE", "invalid JSON: eof"},
  };
  for (const auto& [error, code, text] : cases) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.text(), text);
  }
}

}  // namespace
}  // namespace qel_exec_proto
