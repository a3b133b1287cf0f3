/*
 * Walks the inbound bytes as a state machine, from the HTTP head through each frame header and
 * payload, and stops at the first frame whose announced length exceeds the limit. The position
 * lives in members, so a head, header or payload may be split across scan() calls at any byte.
 */
#include "ws_frame_limit.hpp"

#include <string_view>

#include <fmt/format.h>

namespace qel_exec_proto::ws_transport_detail {

namespace {

class FrameLimitCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "qel.ws_frame_limit"; }
  std::string message(int) const override { return "WebSocket frame too large"; }
};

}  // namespace

boost::system::error_code frame_too_large_error() {
  // One static object, because error categories compare by address and read_message() compares
  // against this error; the value is 1 since 0 would mean success.
  static const FrameLimitCategory category;
  return {1, category};
}

std::string frame_too_large_text(std::uint64_t announced) {
  return fmt::format("WebSocket frame too large: {} bytes (limit {})", announced, max_frame_bytes);
}

std::size_t FrameLimitScanner::scan(std::span<const unsigned char> bytes) {
  constexpr std::string_view head_end = "\r\n\r\n";
  std::size_t at = 0;
  while (at < bytes.size() && !refused_) {
    const unsigned char byte = bytes[at];
    switch (phase_) {
      case Phase::Head:
        head_matched_ = byte == head_end[head_matched_] ? head_matched_ + 1 : (byte == '\r' ? 1 : 0);
        if (head_matched_ == head_end.size()) phase_ = Phase::First;
        break;
      case Phase::First:  // FIN, reserved bits and opcode: Beast checks them
        phase_ = Phase::Length;
        break;
      case Phase::Length: {
        masked_ = (byte & 0x80) != 0;
        const unsigned short_length = byte & 0x7F;
        remaining_ = short_length < 126 ? short_length : 0;
        needed_ = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
        if (needed_ > 0) {
          phase_ = Phase::Extended;
        } else {
          length_known();
        }
        break;
      }
      case Phase::Extended:
        // Big-endian: after a short length of 126, bytes 0x01 0x00 give 1 and then 256.
        remaining_ = (remaining_ << 8) | byte;
        if (--needed_ == 0) length_known();
        break;
      case Phase::Mask:
        if (--needed_ == 0) start_payload();
        break;
      case Phase::Payload: {
        const auto skipped = std::min<std::uint64_t>(remaining_, bytes.size() - at);
        remaining_ -= skipped;
        at += skipped;
        if (remaining_ == 0) phase_ = Phase::First;
        // The position already stands past the skipped bytes, so the increment below must not run.
        continue;
      }
    }
    if (refused_) return at;
    ++at;
  }
  return at;
}

void FrameLimitScanner::length_known() {
  // A length equal to the limit passes; with a limit of 16777216, 16777217 is refused.
  if (remaining_ > limit_) {
    refused_ = remaining_;
  } else if (masked_) {
    phase_ = Phase::Mask;
    needed_ = 4;
  } else {
    start_payload();
  }
}

}  // namespace qel_exec_proto::ws_transport_detail
