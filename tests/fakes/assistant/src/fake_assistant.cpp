/*
 * Runs a scripted WebSocket server on a loopback port, with one background thread that does the
 * work on the sockets. An accepted connection takes its number from the journal; the same number
 * indexes peers_ and names the connection in the test's calls. The service's thread writes what it
 * saw into the journal, where the test thread waits for it and copies it out. Actions go the other
 * way: perform and drop post a coroutine to the io_context and wait on its future. Replies are
 * picked as a connection is accepted, so a test sets them before the client connects.
 */
#include "qel_fakes/fake_assistant.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "journal.hpp"
#include "peer.hpp"
#include "qel_fakes/test_pki.hpp"
#include "serve.hpp"

namespace qel_fakes {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors come back as the first element of the awaited tuple instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds action_bound{20};

}  // namespace

class FakeAssistant::Impl {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. tls_ is filled and the
  // accept loop queued before the thread starts, so the thread needs no lock to read tls_.
  explicit Impl(const TestPki* pki) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (pki) tls_.emplace(pki->server_context());
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  // stop() makes run() return even with connections still open. The join has to come before the
  // members are destroyed, as the thread uses them.
  ~Impl() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool secure() const { return tls_.has_value(); }
  Journal& journal() { return journal_; }

  void set_default_reply(HandshakeReply reply) {
    std::lock_guard lock(replies_mutex_);
    default_reply_ = reply;
  }

  // Read once per connection, when serving starts; a later change does not reach a connection
  // already being served.
  void forward_http(std::uint16_t port) { http_forward_ = port; }

  // One queued reply is used up per accepted connection, then the default applies: with A and B
  // queued and D as default, connections 0, 1 and 2 get A, B and D.
  void queue_replies(std::vector<HandshakeReply> replies) {
    std::lock_guard lock(replies_mutex_);
    queued_replies_.insert(queued_replies_.end(), replies.begin(), replies.end());
  }

  // Waits until the upgrade request is answered, then runs the action on the service's thread.
  // False when either wait runs out, when the connection was refused or forwarded instead of
  // upgraded, or when the write fails.
  bool perform(std::size_t connection, Action action) {
    if (!journal_.wait([connection](const auto& records) {
          return connection < records.size() && records[connection].answered;
        })) {
      return false;
    }
    auto done = asio::co_spawn(
        io_,
        [this, connection, action = std::move(action)]() -> asio::awaitable<bool> {
          auto peer = peer_at(connection);
          if (!peer) co_return false;
          co_return co_await peer->perform(std::move(action));
        },
        asio::use_future);
    // get() would block past the bound on a future that is not ready, hence the order. An action
    // that ran out of time is not cancelled and may still be written.
    return done.wait_for(action_bound) == std::future_status::ready && done.get();
  }

  // Does not wait for an answer as perform does, so it can also cut a stalled connection or one in
  // its handshake. Nothing happens for an unknown number.
  void drop(std::size_t connection) {
    auto done = asio::co_spawn(
        io_,
        [this, connection]() -> asio::awaitable<void> {
          if (auto peer = peer_at(connection)) peer->drop();
          co_return;
        },
        asio::use_future);
    done.wait_for(action_bound);
  }

 private:
  // Only on the service's thread.
  std::shared_ptr<Peer> peer_at(std::size_t connection) const {
    return connection < peers_.size() ? peers_[connection] : nullptr;
  }

  HandshakeReply next_reply() {
    std::lock_guard lock(replies_mutex_);
    if (queued_replies_.empty()) return default_reply_;
    HandshakeReply reply = queued_replies_.front();
    queued_replies_.pop_front();
    return reply;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      const std::size_t index = journal_.open();
      // The slot is null until serve() fills it, so peer_at can return null for a number the
      // journal already knows.
      peers_.resize(index + 1);
      // The reply is taken here and not inside serve(), which ties the queue to the order of
      // acceptance.
      asio::co_spawn(io_, serve(std::move(socket), index, next_reply()), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::size_t index, HandshakeReply reply) {
    // The stored peer keeps the socket open without reading it. The journal gets neither an answer
    // nor an end for it, so waits for those run out.
    if (reply.kind == HandshakeReply::Kind::Stall) {
      peers_[index] = std::make_shared<StalledPeer>(std::move(socket));
      co_return;
    }
    // Refers to the whole vector and not to a slot, since a later connection's resize may move the
    // slots.
    const ServeTarget target{index, reply, journal_, peers_, http_forward_.load()};
    if (tls_) {
      co_await serve_tls(std::move(socket), *tls_, target);
    } else {
      co_await serve_plain(std::move(socket), target);
    }
  }

  std::optional<asio::ssl::context> tls_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_;
  Journal journal_;
  // Indexed like the journal's records. Entries are not removed, so a number stays valid after its
  // connection ends.
  std::vector<std::shared_ptr<Peer>> peers_;
  // Guards default_reply_ and queued_replies_, set by the test thread and read by the accept loop.
  std::mutex replies_mutex_;
  HandshakeReply default_reply_;
  std::deque<HandshakeReply> queued_replies_;
  std::atomic<std::uint16_t> http_forward_{0};
  std::thread thread_;
};

FakeAssistant::FakeAssistant() : impl_(std::make_unique<Impl>(nullptr)) {}
FakeAssistant::FakeAssistant(const TestPki& pki) : impl_(std::make_unique<Impl>(&pki)) {}
FakeAssistant::~FakeAssistant() = default;

std::uint16_t FakeAssistant::port() const { return impl_->port(); }

std::string FakeAssistant::url() const {
  return (impl_->secure() ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port()) + "/ws";
}

void FakeAssistant::set_default_reply(HandshakeReply reply) { impl_->set_default_reply(reply); }
void FakeAssistant::queue_replies(std::vector<HandshakeReply> replies) { impl_->queue_replies(std::move(replies)); }
void FakeAssistant::forward_http(std::uint16_t port) { impl_->forward_http(port); }

bool FakeAssistant::wait_for_connections(std::size_t n) {
  return impl_->journal().wait([n](const auto& records) { return records.size() >= n; });
}

bool FakeAssistant::wait_for_request(std::size_t connection) {
  return impl_->journal().wait(
      [connection](const auto& records) { return connection < records.size() && records[connection].answered; });
}

// Control frames count too: a ping and a text together satisfy n = 2.
bool FakeAssistant::wait_for_frames(std::size_t connection, std::size_t n) {
  return impl_->journal().wait([connection, n](const auto& records) {
    return connection < records.size() && records[connection].frames.size() >= n;
  });
}

bool FakeAssistant::wait_for_end(std::size_t connection) {
  return impl_->journal().wait(
      [connection](const auto& records) { return connection < records.size() && records[connection].ended; });
}

std::size_t FakeAssistant::connection_count() const { return impl_->journal().size(); }
UpgradeRequest FakeAssistant::request(std::size_t connection) const {
  return impl_->journal().record(connection).request;
}
std::vector<ReceivedFrame> FakeAssistant::frames(std::size_t connection) const {
  return impl_->journal().record(connection).frames;
}

// Moves the strings out of the copy that frames() returned; the journal keeps its own.
std::vector<std::string> FakeAssistant::texts(std::size_t connection) const {
  std::vector<std::string> texts;
  for (auto& frame : frames(connection)) {
    if (frame.kind == ReceivedFrame::Kind::Text) texts.push_back(std::move(frame.data));
  }
  return texts;
}

bool FakeAssistant::send_text(std::size_t connection, std::string text) {
  return impl_->perform(connection, {Action::Kind::Text, std::move(text), std::nullopt});
}
bool FakeAssistant::send_binary(std::size_t connection, std::string data) {
  return impl_->perform(connection, {Action::Kind::Binary, std::move(data), std::nullopt});
}
// The fragments form one message: "a" and "b" go out as two frames, with only the second marked
// final. An empty list sends nothing and returns true.
bool FakeAssistant::send_text_frames(std::size_t connection, std::vector<std::string> fragments) {
  return impl_->perform(connection, {Action::Kind::TextFrames, {}, std::nullopt, std::move(fragments)});
}
bool FakeAssistant::send_binary_frames(std::size_t connection, std::vector<std::string> fragments) {
  return impl_->perform(connection, {Action::Kind::BinaryFrames, {}, std::nullopt, std::move(fragments)});
}
bool FakeAssistant::send_ping(std::size_t connection, std::string payload) {
  return impl_->perform(connection, {Action::Kind::Ping, std::move(payload), std::nullopt});
}
bool FakeAssistant::send_pong(std::size_t connection, std::string payload) {
  return impl_->perform(connection, {Action::Kind::Pong, std::move(payload), std::nullopt});
}
// Without a code the reason is not sent either. True means the close was started, not that the
// client answered it; wait_for_end covers that.
bool FakeAssistant::close(std::size_t connection, std::optional<std::uint16_t> code, std::string reason) {
  return impl_->perform(connection, {Action::Kind::Close, std::move(reason), code});
}
void FakeAssistant::drop(std::size_t connection) { impl_->drop(connection); }

}  // namespace qel_fakes
