/*
 * Checks the layer that restores real values in inbound envelopes before the router sees them.
 * ReverseContour looks pseudonyms up in the mapping store, records an event in the ring, registers
 * a tool call's restored values with the log mask and only then hands the envelope on. The tests
 * read the fixture's router, ring and list of registrations after each call, or look at them from
 * inside the router to prove the order. When the store or the registration fails, the tool call
 * still reaches the router, but without its arguments and marked as failed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <qel_observability/testing/capture.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::contour_reverse;
using nlohmann::json;
using qel_exec_proto::Envelope;
using qel_exec_proto::WsHandlerError;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Result = std::expected<void, WsHandlerError>;

// The reason the layer itself gives when registration fails. The tests tell it apart from an
// answer that came from the router.
constexpr std::string_view kRejection =
    "handler rejected envelope `tool_call`: Не удалось подготовить маску журнала переходника. Вызов не выполнен.";

// The bridge's router: keeps what it was handed and answers as told.
class RecordingRouter final : public qel_exec_proto::WsInboundHandler {
 public:
  // The hook runs before the envelope is stored, so a test can look at the state of the moment the
  // call arrives. The answer stays set, and every later call gets the same one.
  boost::asio::awaitable<Result> handle(Envelope envelope) override {
    // Calling an empty std::function would throw, and most tests set no hook.
    if (on_envelope) on_envelope(envelope);
    received.push_back(std::move(envelope));
    co_return answer;
  }
  std::vector<Envelope> received;
  Result answer;
  std::function<void(const Envelope&)> on_envelope;
};

Envelope envelope_of(std::string type, json payload) {
  Envelope envelope;
  envelope.type = std::move(type);
  envelope.trace_id = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();
  envelope.session_id = qel_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
  envelope.ts = "2024-01-01T00:00:00Z";
  envelope.payload = std::move(payload);
  return envelope;
}

class ReverseLayerTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  // One known host for all tests, which gives them a pseudonym that can be restored.
  ReverseLayerTest() { seed(MaskCategory::Host, "host_1a2b3c4d", "srv-1c-layer-01"); }

  ReverseContour contour(ReverseContour::Registrar registrar) {
    // Works on the fixture's own router and ring, so what the layer sends and records can be read
    // after the call.
    return ReverseContour({db(), ring_, clock_, pool_.get_executor(), router_}, std::move(registrar));
  }

  // Registers into a list of its own, so that tests do not share the process's mask.
  ReverseContour recording_contour() {
    // Each registration is appended as a separate list, so the tests can count calls as well as
    // compare pairs.
    return contour([this](const std::vector<RemaskPair>& pairs) { registered_.push_back(pairs); });
  }

  Result handle(ReverseContour& layer, Envelope envelope) { return run(layer.handle_inbound(std::move(envelope))); }

  RecordingRouter router_;
  std::vector<std::vector<RemaskPair>> registered_;
};

TEST_F(ReverseLayerTest, AToolCallReachesTheRouterUnmaskedAfterItsValuesWereRegistered) {
  ReverseContour layer = recording_contour();
  // Checked while the envelope is being routed: the values must be registered by then, or the tool
  // could log a real name before the mask knows it.
  router_.on_envelope = [this](const Envelope&) { EXPECT_EQ(registered_.size(), 1u); };

  const Result result =
      handle(layer, envelope_of("tool_call", {{"args", {{"cluster", "host_1a2b3c4d"}}}, {"tool", "t"}}));

  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(router_.received.size(), 1u);
  // Besides the restored arguments the router gets two notes: which pseudonyms were replaced, and
  // where. The span is keyed by the path inside args and covers "srv-1c-layer-01" from 0 to 15,
  // the length of that value.
  EXPECT_EQ(router_.received[0].payload,
            (json{{"args", {{"cluster", "srv-1c-layer-01"}}},
                  {"qel_unmasked_args", {{{"pseudonym", "host_1a2b3c4d"}, {"real_value", "srv-1c-layer-01"}}}},
                  {"qel_restored_spans", {{"/cluster", {{0, 15, "host_1a2b3c4d"}}}}},
                  {"tool", "t"}}));
  // Values from a tool call are registered as restored, which lifts the limits on where they are
  // hidden again.
  const RemaskPair restored{.pseudonym = "host_1a2b3c4d", .real_value = "srv-1c-layer-01", .restored = true};
  EXPECT_EQ(registered_, (std::vector<std::vector<RemaskPair>>{{restored}}));

  const auto events = ring_.recent(10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].direction, mapping_events::Direction::Inbound);
  EXPECT_EQ(events[0].envelope_type, mapping_events::EnvelopeType::ToolCall);
  // The event keeps the arguments as they came in, with the pseudonym and not the real value.
  EXPECT_EQ(events[0].masked_text, R"({"cluster":"host_1a2b3c4d"})");
  EXPECT_EQ(events[0].pseudonyms_used, std::vector<std::string>{"host_1a2b3c4d"});
  EXPECT_EQ(events[0].trace_id, router_.received[0].trace_id);
}

// Counts the statements that look a pseudonym up.
int count_lookups(unsigned, void* count, void* statement, void*) {
  // sqlite3_sql returns the statement with its parameters unexpanded, so "?1" can be looked for
  // whatever pseudonym is bound.
  if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))).find("WHERE pseudonym = ?1") !=
      std::string_view::npos) {
    ++*static_cast<int*>(count);
  }
  return 0;
}

// A call full of pseudonym-shaped words the mapping does not hold asks the
// store only about the one it holds.
TEST_F(ReverseLayerTest, MadeUpPseudonymsCostNoQuery) {
  ReverseContour layer = recording_contour();
  std::string text = "host_1a2b3c4d";
  // Every word has the shape of a pseudonym, a prefix and eight hex digits, but none of them is in
  // the store.
  for (unsigned i = 0; i < 2'000; ++i) text += fmt::format(" user_{:08x}", 0x90000000u + i);
  int lookups = 0;
  locked([&lookups](sqlite3* c) { return sqlite3_trace_v2(c, SQLITE_TRACE_STMT, count_lookups, &lookups); });
  const Result result = handle(layer, envelope_of("tool_call", {{"args", {{"filter", text}}}}));
  // The trace is removed before anything can leave the test early, because it holds a pointer to
  // the local counter.
  locked([](sqlite3* c) { return sqlite3_trace_v2(c, 0, nullptr, nullptr); });
  ASSERT_TRUE(result.has_value());
  // One query for the one pseudonym the mapping holds; asking about each of the words would have
  // taken 2001.
  EXPECT_EQ(lookups, 1);
  const std::string& unmasked = router_.received.at(0).payload["args"]["filter"].get_ref<const std::string&>();
  EXPECT_TRUE(unmasked.starts_with("srv-1c-layer-01 user_90000000 ")) << unmasked.substr(0, 80);
}

TEST_F(ReverseLayerTest, TheProcessWideMaskKnowsTheRealValuesBeforeTheToolRuns) {
  // An empty registrar makes the layer register with the process-wide mask, the one mask_line
  // reads.
  ReverseContour layer = contour({});
  std::string line_seen_by_tool;
  router_.on_envelope = [&](const Envelope&) {
    // Asked from inside the router, at the point where a tool would start and could write its
    // first line.
    line_seen_by_tool = adapter_log_mask::mask_line("connect srv-1c-layer-01:1541 failed");
  };
  ASSERT_TRUE(handle(layer, envelope_of("tool_call", {{"args", {{"cluster", "host_1a2b3c4d"}}}})).has_value());
  EXPECT_EQ(line_seen_by_tool, "connect host_1a2b3c4d:1541 failed");
}

TEST_F(ReverseLayerTest, EachTypeIsUnmaskedInItsOwnPlaceAndNoOtherIs) {
  struct Case {
    std::string type;
    json payload;
    json routed;
    bool event;
  };
  // In an error only human_message is restored, and technical_details keeps its pseudonym. A tool
  // call with a pseudonym the store does not know passes with no extra keys and no event. The type
  // is compared with case, so "Assistant_message" is left alone like any other type.
  const std::vector<Case> cases = {
      {"assistant_message", {{"text", "host_1a2b3c4d"}}, {{"text", "srv-1c-layer-01"}}, true},
      {"assistant_chunk", {{"text", "на host_1a2b3c4d"}}, {{"text", "на srv-1c-layer-01"}}, true},
      {"error",
       {{"human_message", "host_1a2b3c4d"}, {"technical_details", "host_1a2b3c4d"}},
       {{"human_message", "srv-1c-layer-01"}, {"technical_details", "host_1a2b3c4d"}},
       true},
      {"error", {{"technical_details", "host_1a2b3c4d"}}, {{"technical_details", "host_1a2b3c4d"}}, false},
      {"tool_call", {{"args", {{"q", "host_deadbeef"}}}}, {{"args", {{"q", "host_deadbeef"}}}}, false},
      {"session_started", {{"text", "host_1a2b3c4d"}}, {{"text", "host_1a2b3c4d"}}, false},
      {"Assistant_message", {{"text", "host_1a2b3c4d"}}, {{"text", "host_1a2b3c4d"}}, false},
  };
  ReverseContour layer = recording_contour();
  for (const Case& c : cases) {
    // The ring is shared by all the cases, so each one is judged by how much it grew.
    const std::size_t events_before = ring_.recent(100).size();
    ASSERT_TRUE(handle(layer, envelope_of(c.type, c.payload)).has_value()) << c.type;
    EXPECT_EQ(router_.received.back().type, c.type);
    EXPECT_EQ(router_.received.back().payload, c.routed) << c.type << " " << c.payload.dump();
    EXPECT_EQ(ring_.recent(100).size(), events_before + (c.event ? 1 : 0)) << c.type << " " << c.payload.dump();
  }
  // Only tool calls that revealed values teach the mask.
  EXPECT_TRUE(registered_.empty());
}

TEST_F(ReverseLayerTest, OtherTypesPassWithoutWaitingForTheDatabase) {
  ReverseContour layer = recording_contour();
  boost::asio::io_context io;
  // Keeps the database locked until it is reset, so whatever needs the store has to wait.
  std::optional<qel_exec_core::db::SharedDbHandle::Guard> held;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { held.emplace(co_await db().lock()); }, boost::asio::detached);
  io.run();
  ASSERT_TRUE(held.has_value());

  std::vector<std::string> done;
  for (const char* type : {"session_started", "assistant_message"}) {
    boost::asio::co_spawn(
        io,
        [&, type]() -> boost::asio::awaitable<void> {
          Envelope envelope = envelope_of(type, {{"text", "host_1a2b3c4d"}});
          Result result = co_await layer.handle_inbound(std::move(envelope));
          if (result) done.emplace_back(type);
        },
        boost::asio::detached);
  }
  // A context that has run out of work stays stopped until it is restarted, and poll would return
  // at once.
  io.restart();
  // poll runs only what is ready and does not wait, so it comes back although one coroutine is
  // still blocked on the lock.
  io.poll();
  EXPECT_EQ(done, std::vector<std::string>{"session_started"});

  // Releasing the lock lets the waiting message go on, which proves that it was delayed and not
  // lost.
  held.reset();
  io.restart();
  io.run();
  EXPECT_EQ(done, (std::vector<std::string>{"session_started", "assistant_message"}));
}

TEST_F(ReverseLayerTest, AFailedRegistrationRejectsTheToolCallAndTheRouterGetsItMarked) {
  struct Case {
    std::string name;
    std::function<void()> failure;
    bool panicked;
  };
  const std::vector<Case> cases = {
      {"threw", [] { throw std::runtime_error("automaton"); }, true},
      {"cancelled", [] { throw boost::system::system_error(boost::asio::error::operation_aborted); }, false},
  };
  for (const Case& c : cases) {
    ScopedCapture capture;
    ReverseContour layer = contour([&c](const std::vector<RemaskPair>&) { c.failure(); });
    const std::size_t routed_before = router_.received.size();

    const Result result =
        handle(layer, envelope_of("tool_call", {{"args", {{"cluster", "host_1a2b3c4d"}}}, {"tool_call_id", "c1"}}));

    ASSERT_FALSE(result.has_value()) << c.name;
    // The router answered with success here, yet the caller gets the rejection: a failed
    // registration decides the result.
    EXPECT_EQ(result.error().text(), kRejection);
    ASSERT_EQ(router_.received.size(), routed_before + 1) << c.name;
    // The arguments are gone and only the mark and the call id are left, so the router can answer
    // the call but has no real values to run it with.
    EXPECT_EQ(router_.received.back().payload, (json{{"qel_mask_build_failed", true}, {"tool_call_id", "c1"}}));
    const auto warned =
        capture->find(Level::Warn, "qel::anonymizer", "adapter log mask build failed; rejecting tool_call");
    ASSERT_TRUE(warned.has_value()) << c.name;
    EXPECT_EQ(warned->field_text("panicked"), c.panicked ? "true" : "false");
    EXPECT_EQ(warned->field_text("cancelled"), c.panicked ? "false" : "true");
    // The event still shows what came in.
    EXPECT_EQ(ring_.recent(1).at(0).pseudonyms_used, std::vector<std::string>{"host_1a2b3c4d"});
  }
}

TEST_F(ReverseLayerTest, AStoreFailureSendsTheToolCallOnMarkedAndTheRoutersAnswerBack) {
  // Looking this pseudonym up makes the store fail, which happens before any value is restored or
  // registered.
  seed_broken_row("host_0badc0de");
  ReverseContour layer = recording_contour();
  // The router's own error differs from the layer's rejection, so the test can see which of the
  // two comes back. After a store failure it is the router's.
  router_.answer = std::unexpected(WsHandlerError("tool_call", "tool_error sent"));

  const Result result = handle(layer, envelope_of("tool_call", {{"args", {{"cluster", "host_0badc0de"}}}}));

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "handler rejected envelope `tool_call`: tool_error sent");
  EXPECT_EQ(router_.received.at(0).payload, (json{{"qel_mask_build_failed", true}}));
  EXPECT_TRUE(registered_.empty());
  // Nothing was restored, so unlike a failed registration this path leaves no event.
  EXPECT_TRUE(ring_.recent(10).empty());
}

TEST_F(ReverseLayerTest, TheRoutersAnswerIsPassedBackUnchanged) {
  ReverseContour layer = recording_contour();
  // The envelope is restored without trouble here; the error comes from the router alone and must
  // reach the caller with its own type and reason.
  router_.answer = std::unexpected(WsHandlerError("assistant_message", "window closed"));
  const Result result = handle(layer, envelope_of("assistant_message", {{"text", "host_1a2b3c4d"}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "handler rejected envelope `assistant_message`: window closed");
}

}  // namespace
