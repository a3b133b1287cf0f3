// The registered table: which types answer, which are left out without their
// optional member, and the answers that need no store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/api_key_commands.hpp"
#include "commands/harness.hpp"

namespace qel_executor::testing {
namespace {

// Types that must have a handler whether or not the autodetect service is present. The test checks
// only the listed names, so a newly registered type is not covered until it is added here.
const std::vector<std::string> kAlways = {
    "qel/health",          "qel/session.start",      "qel/mapping.list",        "qel/mapping.reset",
    "qel/mapping.events_recent", "qel/user_message", "qel/advisory.record",     "qel/advisory.latest",
    "qel/capabilities.detect", "qel/wiki.list_proposals", "qel/wiki.read", "qel/wiki.toggle_protected",
    "qel/wiki.apply_proposal", "qel/wiki.reject_proposal", "qel/wiki.undo_change", "qel/wiki.sync.get",
    "qel/wiki.sync.set", "qel/kb.has_pending_update", "qel/kb.acknowledge_update",
    "tool_call_local",     "confirmation_response",  "qel/collector.status",    "qel/collector.install",
    "qel/collector.uninstall", "qel/collector.update", "qel/collector.pause",   "qel/collector.restart",
    "qel/report.build",    "qel/report.save",        "qel/report.list",         "qel/report.get",
    "qel/report.delete",   "qel/setup.needs", "qel/setup.apply", "qel/setup.undo", "qel/setup.verify", "qel/disk_guard.status", "qel/eventlog_history.resume", "qel/report_summary.get", "qel/report_summary.save", "qel.log.write"};
// Types that depend on the optional service: registered with it, and answered as having no handler
// without it.
const std::vector<std::string> kAutodetect = {"qel/autodetect.run", "qel/autodetect.status", "qel/autodetect.result",
                                              "qel/autodetect.cancel", "qel/autodetect.reset"};

// Sends an array that most handlers are not expected to accept and looks only at the kind of
// failure. A handler that rejects the payload still proves it is registered; only NoHandler means
// the type is absent.
bool has_handler(Harness& h, const std::string& type) {
  const auto outcome = h.send(type, Value::array({1, 2, 3}));
  const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
  return failure == nullptr || failure->error.kind() != qel_exec_proto::IpcError::Kind::NoHandler;
}

TEST(HandlerTable, AutodetectTypesOnlyWithTheService) {
  // Both harnesses live side by side and differ only in the autodetect option, so a difference in
  // the answers comes from that option.
  Harness with(Harness::Options{.autodetect = true});
  Harness without;
  for (const auto& type : kAlways) {
    EXPECT_TRUE(has_handler(with, type)) << type;
    EXPECT_TRUE(has_handler(without, type)) << type;
  }
  for (const auto& type : kAutodetect) {
    EXPECT_TRUE(has_handler(with, type)) << type;
    EXPECT_FALSE(has_handler(without, type)) << type;
  }
}

TEST(HandlerTable, AccessKeyIsSetBeforeItIsRead) {
  Harness h;
  std::vector<std::string> types;
  // Reads the entries directly instead of sending messages, because the order of registration
  // cannot be seen from the answers. ElementsAre compares order as well as content.
  for (const auto& [type, handler] : commands::api_key::entries(h.context, {h.clock, h.random})) types.push_back(type);
  EXPECT_THAT(types, ::testing::ElementsAre("qel/api_key.set", "qel/api_key.get"));
}

TEST(HandlerTable, UnknownTypeGetsTheRoutersError) {
  Harness h;
  const auto outcome = h.send("qel/metrics.list", Value::object());
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_MESSAGE");
}

TEST(HandlerTable, TenantIdThatCouldBreakAnAliasIsRefusedBeforeTheRun) {
  Harness h(Harness::Options{.autodetect = true});
  // Each sample has one kind of character outside the permitted set: colon, space, slash and line
  // feed. The line feed at the end also catches a check that would accept a trailing newline.
  for (const std::string tenant : {"acme::x", "a b", "a/b", "acme\n"}) {
    const auto outcome = h.send("qel/autodetect.run", {{"tenant_id", tenant}, {"cluster_address", "srv1:1541"}});
    EXPECT_EQ(error_of(outcome).detail(), "payload.tenant_id may hold only letters, digits, `-`, `_` and `.`") << tenant;
  }
  // The refusal comes before the run writes anything, so the profile table stays empty after all
  // four attempts.
  EXPECT_THAT(h.column("SELECT count(*) FROM profile"), ::testing::ElementsAre("0"));
}

struct Echo {
  std::string name;
  Value payload;
};

class HealthProbe : public ::testing::TestWithParam<Echo> {};

TEST_P(HealthProbe, AnswersVersionAndEchoesAnyPayloadButNull) {
  Harness h;
  const Envelope request = h.request("qel/health", GetParam().payload, qel_base::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000").value());
  const auto outcome = h.dispatch(request);
  const Envelope& reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/health.result");
  // The reply refers to the request's message id, while the session and trace ids are carried over
  // unchanged.
  EXPECT_EQ(reply.in_reply_to, request.msg_id);
  EXPECT_EQ(reply.session_id, request.session_id);
  EXPECT_EQ(reply.trace_id, request.trace_id);
  // The version is spelled out here, so a change of the executor's version has to be made in this
  // test too.
  Value expected{{"status", "ok"}, {"executor_version", "0.3.8"}};
  // Only null drops the echo member. An empty object and false are real payloads and must come
  // back, so a handler testing for emptiness or truth would fail here.
  if (!GetParam().payload.is_null()) expected["echo"] = GetParam().payload;
  EXPECT_EQ(reply.payload, expected);
}

// The name of each Echo becomes part of the test name, so it may hold only letters, digits and
// underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Payloads, HealthProbe,
                         ::testing::Values(Echo{"null", nullptr}, Echo{"empty_object", Value::object()},
                                           Echo{"false", false}, Echo{"array", Value::array({1})}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qel_executor::testing
