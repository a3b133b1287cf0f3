/*
 * Follows a session from the page's start to its end through SessionTables. SessionOutbox notes
 * the infobase of an outgoing session_start under its trace id, record_inbound moves that note to
 * the session id when session_started answers with the same trace, and session_ended drops it. A
 * pseudonym in the start is looked up in an in-memory mapping database, so the tables hold the
 * real id beside the one sent. The last tests use the same bindings to decide whose budget of
 * clear values and characters a call draws on.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_exec_proto::Envelope;
using Json = qel_base::json::Value;

// Pads the number to the twelve digits of a UUID's last group: 42 becomes ten zeros and "42".
// Traces and sessions share this space, so the tests use small numbers for traces and larger ones
// for sessions.
qel_base::Uuid id(int n) {
  return qel_base::Uuid::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                               std::to_string(n))
      .value();
}

Envelope envelope_of(std::string type, const qel_base::Uuid& trace, std::optional<qel_base::Uuid> session,
                     Json payload = Json::object()) {
  Envelope envelope;
  envelope.type = std::move(type);
  envelope.trace_id = trace;
  envelope.session_id = session;
  envelope.payload = std::move(payload);
  return envelope;
}

// The id is a Json and not a string, so that a test can send one of the wrong type.
Json start_payload(Json id) { return {{"context", {{"environment", {{"infobase", {{"id", std::move(id)}}}}}}}}; }

// Keeps the envelope even when it refuses, so a refusal looks like a send that failed on the way.
class Recorder final : public qel_exec_proto::WsSender {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override {
    sent.push_back(std::move(envelope));
    if (refuse) co_return std::unexpected(std::string("ws sender unavailable: closed"));
    co_return std::expected<void, std::string>{};
  }
  std::vector<Envelope> sent;
  bool refuse = false;
};

class SessionTablesTest : public ::testing::Test {
 protected:
  // Runs the coroutine to its end on a context of its own; run() returns once the send is done, so
  // get() does not block.
  std::expected<void, std::string> send(Envelope envelope) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, outbox_.send(std::move(envelope)), boost::asio::use_future);
    io.run();
    return done.get();
  }
  // One alias is stored, host_0eeb42a8 for "buh"; other ids have no mapping and stand for
  // themselves.
  static std::shared_ptr<qel_exec_core::db::SharedDbHandle> mapping_db() {
    auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection(":memory:").value()).value();
    EXPECT_TRUE(qel_exec_core::db::migrate(handle.connection.get()));
    const qel_exec_core::db::mapping::NewAlias alias{.pseudonym = "host_0eeb42a8",
                                                     .real_value = "buh",
                                                     .related_keys = {},
                                                     .source = "structural",
                                                     .category = qel_exec_core::anonymizer::MaskCategory::Host};
    EXPECT_TRUE(qel_exec_core::db::mapping::insert_alias(handle.connection.get(), *qel_platform::system_clock(), alias));
    return std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(handle));
  }

  // Members are built in the order declared, so the tables and the inner sender must come before
  // the outbox that takes them.
  std::shared_ptr<SessionTables> tables_ = std::make_shared<SessionTables>();
  std::shared_ptr<Recorder> inner_ = std::make_shared<Recorder>();
  SessionOutbox outbox_{inner_, tables_, mapping_db()};
};

TEST_F(SessionTablesTest, TheStartsPseudonymIsRecordedBesideTheRealId) {
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload("host_0eeb42a8"))));
  record_inbound(*tables_, envelope_of("session_started", id(1), id(100)));
  EXPECT_EQ(tables_->session_infobase(id(100)), (SessionInfobase{"buh", "host_0eeb42a8"}));
  // Use is asked by the real id; the pseudonym is kept beside it but does not match.
  EXPECT_TRUE(tables_->infobase_in_use("buh"));
  EXPECT_FALSE(tables_->infobase_in_use("host_0eeb42a8"));
}

TEST_F(SessionTablesTest, AStartedSessionIsBoundToTheInfobaseOfItsStart) {
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload("buh"))));
  EXPECT_EQ(inner_->sent.size(), 1u);
  record_inbound(*tables_, envelope_of("session_started", id(1), id(100)));
  EXPECT_EQ(tables_->session_infobase(id(100)), (SessionInfobase{"buh", "buh"}));
  EXPECT_EQ(tables_->pending_count(), 0u);
  // The end carries a trace of its own, 7, so the binding is found by session id. It is handed
  // back as it is removed, because it can no longer be read afterwards.
  EXPECT_EQ(record_inbound(*tables_, envelope_of("session_ended", id(7), id(100))).ended, (SessionInfobase{"buh", "buh"}));
  EXPECT_EQ(tables_->session_infobase(id(100)), std::nullopt);
}

TEST_F(SessionTablesTest, EdgeCasesBindNothing) {
  // A number as infobase id remembers nothing.
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload(42))));
  // The start itself was sent, but with no usable id there is no infobase to report for the
  // session.
  record_inbound(*tables_, envelope_of("session_started", id(1), id(101)));
  EXPECT_EQ(tables_->session_infobase(id(101)), std::nullopt);

  // A refused send leaves no pending entry.
  inner_->refuse = true;
  // The service never got this start, so no answer would ever clear its entry.
  EXPECT_FALSE(send(envelope_of("session_start", id(2), std::nullopt, start_payload("zup"))));
  EXPECT_EQ(tables_->pending_count(), 0u);
  inner_->refuse = false;

  // session_started without a session id keeps the pending entry; an error forgets it.
  ASSERT_TRUE(send(envelope_of("session_start", id(3), std::nullopt, start_payload("zup"))));
  record_inbound(*tables_, envelope_of("session_started", id(3), std::nullopt));
  EXPECT_EQ(tables_->pending_count(), 1u);
  record_inbound(*tables_, envelope_of("error", id(3), std::nullopt));
  // A late session_started for the failed trace finds no entry and binds nothing.
  record_inbound(*tables_, envelope_of("session_started", id(3), id(103)));
  EXPECT_EQ(tables_->session_infobase(id(103)), std::nullopt);

  // An ended session without a binding changes nothing.
  EXPECT_EQ(record_inbound(*tables_, envelope_of("session_ended", id(4), id(104))).ended, std::nullopt);
}

TEST_F(SessionTablesTest, TheSecondStartOfATraceWins) {
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload("buh"))));
  // The same trace again replaces the pending infobase; the two starts do not queue.
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload("zup"))));
  record_inbound(*tables_, envelope_of("session_started", id(1), id(100)));
  EXPECT_EQ(tables_->session_infobase(id(100))->id, "zup");
}

TEST_F(SessionTablesTest, UnansweredStartsAreForgottenOldestFirst) {
  // Ten starts above the limit push out traces 1 to 10, so the first no longer binds and the last
  // still does.
  for (int n = 1; n <= static_cast<int>(SessionTables::kPendingLimit) + 10; ++n) {
    tables_->remember_pending_start(id(n), SessionInfobase{"ib-" + std::to_string(n), "host_" + std::to_string(n)});
  }
  EXPECT_EQ(tables_->pending_count(), SessionTables::kPendingLimit);
  EXPECT_EQ(tables_->bind_session(id(1), id(1000)), Binding::NoStart);
  EXPECT_EQ(tables_->bind_session(id(static_cast<int>(SessionTables::kPendingLimit) + 10), id(1001)), Binding::Bound);
}

// The service names the session of a start: naming a live one again moves
// nothing, and the new start still waits for its own session.
TEST_F(SessionTablesTest, ALiveSessionIsNeverBoundAgain) {
  ASSERT_TRUE(send(envelope_of("session_start", id(1), std::nullopt, start_payload("buh"))));
  ASSERT_TRUE(send(envelope_of("session_start", id(2), std::nullopt, start_payload("zup"))));
  EXPECT_FALSE(record_inbound(*tables_, envelope_of("session_started", id(1), id(100))).refused);
  // Session 100 already belongs to the first start. Accepting this would move a running
  // conversation from "buh" to "zup".
  EXPECT_TRUE(record_inbound(*tables_, envelope_of("session_started", id(2), id(100))).refused);
  EXPECT_EQ(tables_->session_infobase(id(100))->id, "buh");
  // A start still waiting for its session does not put its infobase in use.
  EXPECT_FALSE(tables_->infobase_in_use("zup"));
  // The refusal left the pending entry of trace 2 in place, so a fresh session id can still claim
  // it.
  EXPECT_FALSE(record_inbound(*tables_, envelope_of("session_started", id(2), id(200))).refused);
  EXPECT_EQ(tables_->session_infobase(id(200))->id, "zup");
  // Once ended, the session is no longer live.
  record_inbound(*tables_, envelope_of("session_ended", id(3), id(100)));
  tables_->remember_pending_start(id(4), SessionInfobase{"zup", "zup"});
  EXPECT_EQ(tables_->bind_session(id(4), id(100)), Binding::Bound);
}

// Each conversation the page started has its own budget of clear values;
// every other session id shares one.
TEST_F(SessionTablesTest, ClearValuesAreBoundedPerConversation) {
  // A start with no infobase is still a start: its session binds and so gets a budget of its own.
  tables_->remember_pending_start(id(1), std::nullopt);
  ASSERT_EQ(tables_->bind_session(id(1), id(100)), Binding::Bound);
  const auto values = [](int from, int count) {
    std::vector<std::string> out;
    for (int n = from; n < from + count; ++n) out.push_back("v" + std::to_string(n));
    return out;
  };
  const std::size_t bound = SessionTables::kClearValuesPerConversation;
  const auto take = [&](const std::optional<qel_base::Uuid>& session, const std::vector<std::string>& digests) {
    return tables_->take_clear(session, digests, {}, 0) == ClearTaken::Taken;
  };
  EXPECT_TRUE(take(id(100), values(0, bound - 1)));
  // One place is left and both values are new, so the call is refused whole and not filled up to
  // the bound.
  EXPECT_FALSE(take(id(100), values(bound - 1, 2)));
  // What it holds already counts once; the refused call took nothing.
  EXPECT_TRUE(take(id(100), values(bound - 2, 2)));
  // The call before took the last place with one new value and one already held, so any new value
  // is now too many.
  EXPECT_FALSE(take(id(100), values(bound, 1)));

  // No session and the unknown sessions 999 and 998 draw on one budget: bound - 1 values, then one
  // more, and the next is refused. An invented session id therefore gains no room.
  EXPECT_TRUE(take(std::nullopt, values(0, bound - 1)));
  EXPECT_TRUE(take(id(999), values(bound - 1, 1)));
  EXPECT_FALSE(take(id(998), values(bound, 1)));
}

// Characters of clear text count every time they come, unlike values; a
// call refused for them takes none of its characters.
TEST_F(SessionTablesTest, ClearCharactersAreCountedEachTimeAndBoundedPerConversation) {
  tables_->remember_pending_start(id(1), std::nullopt);
  ASSERT_EQ(tables_->bind_session(id(1), id(100)), Binding::Bound);
  const std::size_t bound = SessionTables::kClearCharsPerConversation;
  const auto take = [&](const std::optional<qel_base::Uuid>& session, std::size_t chars) {
    return tables_->take_clear(session, {}, {}, chars);
  };
  // From bound - 10, taking 11 would end one over and is refused without charge, so 10 still fits
  // and reaches the bound exactly. After that even one character is too many.
  EXPECT_EQ(take(id(100), bound - 10), ClearTaken::Taken);
  EXPECT_EQ(take(id(100), 11), ClearTaken::CharsOver);
  EXPECT_EQ(take(id(100), 10), ClearTaken::Taken);
  EXPECT_EQ(take(id(100), 1), ClearTaken::CharsOver);

  EXPECT_EQ(take(std::nullopt, bound), ClearTaken::Taken);
  EXPECT_EQ(take(id(999), 1), ClearTaken::CharsOver);
  // A call with no clear characters passes even when the shared budget is used up.
  EXPECT_EQ(take(std::nullopt, 0), ClearTaken::Taken);
}

}  // namespace
}  // namespace qel_desktop::bridge
