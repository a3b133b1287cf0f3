// The frame-size scanner under the WebSocket stream on arbitrary inbound
// bytes: the same bytes pass and the same length is refused however the
// reads cut them. The first byte picks the limit, the next four the cuts;
// the rest is the connection's bytes, HTTP head first.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ws_frame_limit.hpp"

namespace detail = qel_exec_proto::ws_transport_detail;

namespace {

constexpr std::array<std::uint64_t, 8> kLimits = {0, 1, 125, 126, 65535, 65536, 1u << 20, detail::max_frame_bytes};
constexpr std::size_t kCutBytes = 4;

struct Verdict {
  std::size_t passed = 0;
  std::optional<std::uint64_t> refused;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Reads of the sizes the cut bytes give in turn (1 to 256), as the stream
// layer hands them: nothing more once a read is cut short by a refusal.
Verdict scan_in_reads(std::uint64_t limit, std::span<const unsigned char> bytes, std::span<const std::uint8_t> cuts) {
  detail::FrameLimitScanner scanner(limit);
  Verdict verdict;
  for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
    const std::size_t size = std::min<std::size_t>(bytes.size() - at, std::size_t{cuts[turn % cuts.size()]} + 1);
    const std::size_t kept = scanner.scan(bytes.subspan(at, size));
    if (kept > size) __builtin_trap();
    verdict.passed += kept;
    at += size;
    if (kept < size) {
      if (!scanner.refused()) __builtin_trap();
      break;
    }
  }
  verdict.refused = scanner.refused();
  // Nothing is scanned after a refusal.
  if (verdict.refused && scanner.scan(bytes) != 0) __builtin_trap();
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + kCutBytes) return 0;
  const std::uint64_t limit = kLimits[data[0] % kLimits.size()];
  const std::span<const std::uint8_t> cuts(data + 1, kCutBytes);
  const std::span<const unsigned char> bytes(data + 1 + kCutBytes, size - 1 - kCutBytes);

  detail::FrameLimitScanner whole(limit);
  const Verdict at_once{whole.scan(bytes), whole.refused()};
  if (at_once.refused && (*at_once.refused <= limit || at_once.passed >= bytes.size())) __builtin_trap();
  if (!at_once.refused && at_once.passed != bytes.size()) __builtin_trap();
  const std::array<std::uint8_t, 1> byte_by_byte = {0};
  if (scan_in_reads(limit, bytes, cuts) != at_once || scan_in_reads(limit, bytes, byte_by_byte) != at_once) {
    __builtin_trap();
  }
  return 0;
}
