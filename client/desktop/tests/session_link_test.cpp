#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_desktop/session_link.hpp"

namespace qel_desktop {
namespace {

qel_exec_proto::Envelope envelope(std::string type) {
  qel_exec_proto::Envelope e;
  e.type = std::move(type);
  e.payload = qel_base::json::Value::object();
  return e;
}

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr, T value) { out = std::move(value); });
  io.run();
  io.restart();
  return std::move(*out);
}

TEST(SessionLinkTest, OneLoopAtATimeAndANewQueueAfterItEnded) {
  boost::asio::io_context io;
  SessionLink link(io.get_executor());
  // Sent before any session: waits in the queue for the first one.
  ASSERT_TRUE(run(io, link.send(envelope("early"))));
  auto first = link.take_for_start();
  ASSERT_TRUE(first);
  EXPECT_TRUE(link.running());
  EXPECT_FALSE(link.take_for_start());
  EXPECT_EQ(run(io, first->receive())->type, "early");

  first.reset();  // the loop ended and dropped its receiver
  link.loop_ended();
  EXPECT_FALSE(link.running());
  auto second = link.take_for_start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(run(io, link.send(envelope("later"))));
  EXPECT_EQ(run(io, second->receive())->type, "later");
}

}  // namespace
}  // namespace qel_desktop
