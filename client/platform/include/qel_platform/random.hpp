// The operating system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "qel_base/uuid.hpp"

namespace qel_platform {

class Random {
 public:
  virtual ~Random() = default;

  // Fills the buffer. The source is not expected to fail; when it does, the
  // program cannot go on safely and stops with "could not retrieve random
  // bytes for <purpose>: <the source's error>" (without " for <purpose>"
  // when none is given).
  void fill(std::span<std::uint8_t> out, std::string_view purpose = {});

  // The source itself: the buffer filled, or why it could not be.
  virtual std::expected<void, std::error_code> try_fill(std::span<std::uint8_t> out) = 0;
};

std::shared_ptr<Random> system_random();

// A version-4 UUID from 16 bytes of the source.
qel_base::Uuid random_uuid(Random& random);

}  // namespace qel_platform
