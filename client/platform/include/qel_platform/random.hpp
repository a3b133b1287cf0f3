// The operating system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace qel_platform {

class Random {
 public:
  virtual ~Random() = default;
  // Fills the buffer. The source is not expected to fail; when it does, the
  // program cannot go on safely and aborts with a message naming the source.
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

std::shared_ptr<Random> system_random();

}  // namespace qel_platform
