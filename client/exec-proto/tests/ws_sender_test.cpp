/*
 * Checks the outbound queue between the program and the session: sends complete without a
 * receiver, order is kept, and either side learns when the other is gone. The fixture owns one
 * channel on an io_context and runs it just far enough after each step, so a result that is still
 * empty means the operation is waiting. The final case covers the sender that logs and discards
 * envelopes instead of queueing them.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "qel_exec_proto/ws_sender.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_proto {
namespace {

using namespace qel_exec_proto::testing;
using qel_observability::Level;
using ::testing::ElementsAre;

// The number appears in both the message id and the type, and tests recognise an envelope by its
// type: numbered(7) has type "t7".
Envelope numbered(int n) {
  return Envelope{.msg_id = qel_base::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(),
                  .type = fmt::format("t{}", n),
                  .session_id = std::nullopt,
                  .trace_id = {},
                  .in_reply_to = std::nullopt,
                  .ts = "2024-01-01T00:00:00Z",
                  .payload = nullptr};
}

using SendResult = std::optional<std::expected<void, std::string>>;

class OutboundChannelTest : public ::testing::Test {
 protected:
  // Starts a send; its result appears once it completes.
  std::shared_ptr<SendResult> send(int n) {
    // Shared with the completion handler, so the slot still exists if the send completes after
    // this function has returned.
    auto result = std::make_shared<SendResult>();
    boost::asio::co_spawn(io, channel.sender->send(numbered(n)),
                          [result](std::exception_ptr, std::expected<void, std::string> r) { *result = r; });
    settle(io);
    return result;
  }

  // Every envelope the receiver hands out until it would wait; "closed" once it reports the end.
  std::vector<std::string> drain(OutboundReceiver& receiver, std::size_t at_most = 1000) {
    std::vector<std::string> out;
    bool waiting = false;
    // Ends when a receive does not complete, when at_most envelopes are out, or after "closed".
    // The tests pass the number queued or have dropped the sender, so no receive is left waiting
    // on return.
    while (!waiting && out.size() < at_most && (out.empty() || out.back() != "closed")) {
      waiting = true;
      boost::asio::co_spawn(io, receiver.receive(), [&](std::exception_ptr, std::optional<Envelope> e) {
        waiting = false;
        out.push_back(e ? e->type : "closed");
      });
      settle(io);
    }
    return out;
  }

  // Declared before the channel, which is built on its executor.
  boost::asio::io_context io;
  OutboundChannel channel = make_outbound_channel(io.get_executor());
};

TEST_F(OutboundChannelTest, SendsNeverWaitNotEvenAfterAReceiveWasAbandoned) {
  // The session abandons its pending receive whenever a frame comes in
  // first; the queue must stay buffered after that.
  boost::asio::cancellation_signal cancel;
  bool abandoned = false;
  boost::asio::co_spawn(io, channel.receiver.receive(),
                        boost::asio::bind_cancellation_slot(
                            cancel.slot(), [&](std::exception_ptr failure, std::optional<Envelope>) { abandoned = failure != nullptr; }));
  // Lets the receive reach its waiting state first, so that the cancellation really interrupts a
  // pending operation.
  settle(io);
  cancel.emit(boost::asio::cancellation_type::terminal);
  settle(io);
  ASSERT_TRUE(abandoned);
  // No receiver is waiting now, so each send can complete only if the queue takes the envelope at
  // once.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(send(i)->has_value()) << i;
  const auto out = drain(channel.receiver, 200);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out.front(), "t0");
  EXPECT_EQ(out.back(), "t199");
}

TEST_F(OutboundChannelTest, EnvelopesLeaveInTheOrderTheyWereSent) {
  send(1);
  send(2);
  send(3);
  EXPECT_THAT(drain(channel.receiver, 3), ElementsAre("t1", "t2", "t3"));
}

TEST_F(OutboundChannelTest, APutBackEnvelopeComesOutFirst) {
  send(1);
  send(2);
  drain(channel.receiver, 1);
  // The envelope taken out goes back ahead of t2, which is still queued; appending it would give
  // t2, t1.
  channel.receiver.put_back(numbered(1));
  EXPECT_THAT(drain(channel.receiver, 2), ElementsAre("t1", "t2"));
}

TEST_F(OutboundChannelTest, SendsFailOnceTheReceiverIsGone) {
  for (int i = 0; i < 3; ++i) send(i);
  { OutboundReceiver dropped = std::move(channel.receiver); }
  // Lets the loop process the receiver's departure before the next send.
  settle(io);
  auto later = send(65);
  // The send has to complete with an error rather than hang.
  ASSERT_TRUE(later->has_value());
  EXPECT_EQ(later->value(), std::unexpected(std::string("channel closed")));
}

TEST_F(OutboundChannelTest, TheReceiverDrainsTheQueueAfterTheSenderIsGone) {
  // Covers an empty queue, a short one and a longer one.
  for (const int queued : {0, 2, 64}) {
    OutboundChannel fresh = make_outbound_channel(io.get_executor());
    channel.sender = fresh.sender;
    channel.receiver = std::move(fresh.receiver);
    for (int i = 0; i < queued; ++i) send(i);
    // Both pointers refer to the same sender; the channel closes only after the second is released
    // as well.
    fresh.sender.reset();
    channel.sender.reset();
    const auto out = drain(channel.receiver);
    // The extra entry is the end marker: with 2 queued the list is t0, t1, closed.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(queued) + 1) << queued;
    EXPECT_EQ(out.back(), "closed");
    EXPECT_THAT(drain(channel.receiver), ElementsAre("closed")) << "stays closed";
  }
}

TEST_F(OutboundChannelTest, AWaitingReceiverLearnsOfTheSendersDeparture) {
  std::optional<std::string> got;
  boost::asio::co_spawn(io, channel.receiver.receive(),
                        [&](std::exception_ptr, std::optional<Envelope> e) { got = e ? e->type : "closed"; });
  // The receive must already be waiting, otherwise this would repeat the case where the sender was
  // gone beforehand.
  settle(io);
  EXPECT_FALSE(got.has_value());
  channel.sender.reset();
  settle(io);
  EXPECT_EQ(got, "closed");
}

TEST(NoopWsSender, LogsAndDrops) {
  qel_observability::testing::ScopedCapture capture;
  boost::asio::io_context io;
  NoopWsSender sender;
  Envelope e = numbered(7);
  e.trace_id = qel_base::Uuid::parse("00000000-0000-4000-8000-000000000099").value();
  std::optional<std::expected<void, std::string>> result;
  boost::asio::co_spawn(io, sender.send(e), [&](std::exception_ptr, std::expected<void, std::string> r) { result = r; });
  io.run();
  ASSERT_TRUE(result.has_value());
  // Dropping the envelope is still reported as success; the warning in the log is the one trace of
  // it.
  EXPECT_TRUE(result->has_value());
  const auto logged = capture->find(Level::Warn, "qel::ws", "ws sender not wired; envelope dropped (NoopWsSender)");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("kind"), "t7");
  EXPECT_EQ(logged->field_text("trace_id"), "00000000-0000-4000-8000-000000000099");
}

}  // namespace
}  // namespace qel_exec_proto
