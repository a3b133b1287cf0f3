// A limit on the payload of each inbound WebSocket frame. Beast limits only
// whole messages, so a thin stream layer under the WebSocket stream reads
// the frame headers as they pass and fails the read whose header announces
// too much, before the payload is buffered.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace qel_exec_proto::ws_transport_detail {

inline constexpr std::uint64_t max_frame_bytes = 16u << 20;

// The error of a read refused by the limit.
boost::system::error_code frame_too_large_error();
std::string frame_too_large_text(std::uint64_t announced);

// Follows the inbound bytes of one connection: the HTTP response head up to
// its blank line, then server frames (unmasked, though a mask key is
// skipped should one come), checking each announced payload length.
class FrameLimitScanner {
 public:
  explicit FrameLimitScanner(std::uint64_t limit) : limit_(limit) {}

  // Scans the next bytes; returns how many come before the byte that
  // completed a refused length (all of them while nothing is refused).
  std::size_t scan(std::span<const unsigned char> bytes);
  // The refused payload length, once one was met; nothing is scanned after.
  std::optional<std::uint64_t> refused() const { return refused_; }

 private:
  enum class Phase { Head, First, Length, Extended, Mask, Payload };

  // After the length: refuse it, or go on to the mask key or the payload.
  void length_known();
  void start_payload() { phase_ = remaining_ ? Phase::Payload : Phase::First; }

  std::uint64_t limit_;
  Phase phase_ = Phase::Head;
  unsigned head_matched_ = 0;  // of the "\r\n\r\n" ending the HTTP head
  unsigned needed_ = 0;        // bytes left of the extended length or the mask key
  bool masked_ = false;
  std::uint64_t remaining_ = 0;  // the length as it is read, then payload bytes left
  std::optional<std::uint64_t> refused_;
};

// The layer. Until armed (once the upgrade has succeeded) it only scans, so
// that the body of a refused upgrade can never look like a frame; the scan
// still starts at the first byte, as frames may arrive with the response.
template <class Next>
class FrameLimitStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit FrameLimitStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  void arm() { armed_ = true; }
  std::optional<std::uint64_t> refused() const { return scanner_.refused(); }

  // Bytes before a refused header are still delivered, so that frames ahead
  // of it are not lost; the read after them fails.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<Buffers>{*this, buffers}, token, next_);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Buffers>
  struct ReadOp {
    FrameLimitStream& stream;
    Buffers buffers;

    template <class Self>
    void operator()(Self& self) {
      if (stream.failing()) {
        boost::asio::post(stream.get_executor(),
                          boost::asio::append(std::move(self), boost::system::error_code{}, std::size_t{0}));
        return;
      }
      stream.next_.async_read_some(buffers, std::move(self));
    }

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec, std::size_t n) {
      const std::size_t scanned = stream.scan(buffers, n);
      const std::size_t kept = stream.armed_ ? scanned : n;
      if (kept == 0 && stream.failing()) ec = frame_too_large_error();
      self.complete(ec, kept);
    }
  };

  bool failing() const { return armed_ && scanner_.refused(); }

  std::size_t scan(const auto& buffers, std::size_t n) {
    std::size_t accepted = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      const boost::asio::const_buffer buffer = *it;
      const std::size_t size = std::min(buffer.size(), n);
      const std::size_t kept = scanner_.scan({static_cast<const unsigned char*>(buffer.data()), size});
      accepted += kept;
      n -= size;
      if (kept < size) break;
    }
    return accepted;
  }

  Next next_;
  FrameLimitScanner scanner_{max_frame_bytes};
  bool armed_ = false;
};

// The closing of the connection is the next layer's.
template <class Next>
void teardown(boost::beast::role_type role, FrameLimitStream<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameLimitStream<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace qel_exec_proto::ws_transport_detail
