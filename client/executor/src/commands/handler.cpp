/*
 * Small helpers for the handlers: a random version 4 UUID, elapsed time in milliseconds and lookup
 * of a payload member.
 */
#include "commands/handler.hpp"

#include <array>

namespace qel_executor::commands {

qel_base::Uuid Stamp::new_uuid() const {
  std::array<std::uint8_t, 16> bytes{};
  random->fill(bytes);
  return qel_base::Uuid::v4_from_random(bytes);
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  // A negative count would wrap to a huge number in the unsigned cast.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The pointer refers into the payload, so it is good only while that object lives unchanged.
const Value* member(const Value& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace qel_executor::commands
