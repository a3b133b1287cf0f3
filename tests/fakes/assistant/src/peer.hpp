// One accepted connection of the fake service, as the test thread acts on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qel_fakes {

struct Action {
  enum class Kind { Text, Binary, Ping, Pong, Close, TextFrames, BinaryFrames };
  Kind kind = Kind::Text;
  std::string data;
  std::optional<std::uint16_t> close_code;
  // The frames of a TextFrames or BinaryFrames message.
  std::vector<std::string> fragments;
};

class Peer {
 public:
  virtual ~Peer() = default;
  // True once the action's frame is written (a close: once it is started).
  virtual boost::asio::awaitable<bool> perform(Action action) = 0;
  virtual void drop() = 0;
};

// A connection that was accepted and is never answered.
class StalledPeer final : public Peer {
 public:
  explicit StalledPeer(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  boost::asio::awaitable<bool> perform(Action) override { co_return false; }
  void drop() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace qel_fakes
