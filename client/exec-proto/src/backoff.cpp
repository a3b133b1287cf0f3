/*
 * Computes retry delays that grow by a factor per attempt up to a cap, then spreads them with
 * jitter. backoff_delay starts from backoff_base and shifts it by a fraction, such as the one
 * unit_interval makes from 64 random bits. Arithmetic runs in floating-point seconds and goes back
 * to nanoseconds only below the cap.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "qel_exec_proto/backoff.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_proto {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::uint32_t max_exponent = 2147483647;

double seconds(std::chrono::nanoseconds d) { return Seconds(d).count(); }

std::chrono::nanoseconds from_seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(s));
}

class PrngJitter final : public Jitter {
 public:
  explicit PrngJitter(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t next_u64() override { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace

std::chrono::nanoseconds backoff_base(const Backoff& policy, std::uint32_t attempts) {
  const double max = seconds(policy.max_delay);
  const double product =
      seconds(policy.initial_delay) * std::pow(policy.factor, static_cast<double>(std::min(attempts, max_exponent)));
  // A zero initial delay times an overflowed power is 0 * inf, which is NaN and would fail the
  // comparison below.
  if (std::isnan(product)) return policy.max_delay;
  return product >= max ? policy.max_delay : from_seconds(product);
}

double unit_interval(std::uint64_t bits) {
  // 1.m with the top 52 bits as the mantissa lies in [1, 2).
  const auto one_point = std::bit_cast<double>((bits >> 12) | 0x3FF0000000000000ULL);
  return one_point - 1.0;
}

std::chrono::nanoseconds backoff_delay(const Backoff& policy, std::uint32_t attempts, double unit) {
  const double base = seconds(backoff_base(policy, attempts));
  // Scales the base by 0.5 to 1.5: a 4 s base with unit 0.25 gives 4 - 1 = 3 s.
  const double delay = std::max(base + (unit - 0.5) * base, 0.0);
  return delay >= seconds(policy.max_delay) ? policy.max_delay : from_seconds(delay);
}

std::unique_ptr<Jitter> seeded_jitter(qel_platform::Random& random) {
  std::array<std::uint8_t, 8> seed{};
  random.fill(seed);
  return std::make_unique<PrngJitter>(std::bit_cast<std::uint64_t>(seed));
}

}  // namespace qel_exec_proto
