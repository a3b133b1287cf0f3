/*
 * Runs four coroutines on one io_context, each holding the lock of a server and infobase pair
 * until its flag is set, and reads from the shared order list who got in. Two calls of one pair
 * must go one after the other, while a pair differing in either part goes ahead at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_desktop/bridge/pair_locks.hpp"

namespace qel_desktop::bridge {
namespace {

namespace asio = boost::asio;

// Takes the pair's turn, notes it, and keeps it until told to go.
asio::awaitable<void> hold(PairLocks& locks, PairLocks::Key key, std::vector<std::string>& order, std::string name,
                           bool& release) {
  // The turn lasts as long as this local lives, so it ends when the coroutine returns.
  PairLocks::Held held = co_await locks.acquire(std::move(key));
  order.push_back(name);
  while (!release) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(PairLocksTest, CallsOfOnePairTakeTurnsAndOtherPairsDoNotWait) {
  asio::io_context io;
  PairLocks locks;
  std::vector<std::string> order;
  bool release_first = false;
  bool release_rest = false;
  asio::co_spawn(io, hold(locks, {"1c-db-pg", "buh"}, order, "first", release_first), asio::detached);
  asio::co_spawn(io, hold(locks, {"1c-db-pg", "buh"}, order, "second", release_rest), asio::detached);
  asio::co_spawn(io, hold(locks, {"1c-db-pg", "zup"}, order, "other infobase", release_rest), asio::detached);
  asio::co_spawn(io, hold(locks, {"1c-eventlog", "buh"}, order, "other server", release_rest), asio::detached);
  // Holders repost themselves until released, so run() would not return here; a fixed number of
  // polls lets every ready coroutine advance.
  for (int i = 0; i < 200; ++i) io.poll_one();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "other infobase", "other server"}));
  // Four calls but three pairs: the waiting call shares the entry of the one it waits for.
  EXPECT_EQ(locks.size(), 3u);

  release_first = true;
  for (int i = 0; i < 200; ++i) io.poll_one();
  EXPECT_EQ(order.back(), "second");

  release_rest = true;
  io.run();
  EXPECT_EQ(locks.size(), 0u) << "entries go with their last user";
}

}  // namespace
}  // namespace qel_desktop::bridge
