// The reconnect delay: a capped exponential base with a random factor from
// [0.5, 1.5), capped again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace qel_platform {
class Random;
}

namespace qel_exec_proto {

struct Backoff {
  double factor = 2.0;
  std::chrono::nanoseconds initial_delay{std::chrono::seconds{1}};
  std::chrono::nanoseconds max_delay{std::chrono::seconds{30}};
};

// min(initial_delay × factor^attempts, max_delay); an undefined product gives
// max_delay.
std::chrono::nanoseconds backoff_base(const Backoff& policy, std::uint32_t attempts);

// A uniform draw from [0, 1) made of the top 52 bits of `bits`.
double unit_interval(std::uint64_t bits);

// base × (0.5 + unit), kept within [0, max_delay].
std::chrono::nanoseconds backoff_delay(const Backoff& policy, std::uint32_t attempts, double unit);

// The source of the random numbers behind the factor.
class Jitter {
 public:
  virtual ~Jitter() = default;
  virtual std::uint64_t next_u64() = 0;
};

// A pseudo-random generator seeded once from the secure random source.
std::unique_ptr<Jitter> seeded_jitter(qel_platform::Random& random);

}  // namespace qel_exec_proto
