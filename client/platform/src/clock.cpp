#include "qel_platform/clock.hpp"

#include <time.h>

namespace qel_platform {
namespace {

class SystemClock final : public Clock {
 public:
  // CLOCK_REALTIME directly: it gives nanoseconds, which is all the
  // resolution the 100 ns contract needs, whatever system_clock's period is.
  std::chrono::system_clock::time_point now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    auto d = std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
    return std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(d)};
  }

  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::int64_t unix_seconds(const Clock& clock) {
  auto s = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace qel_platform
