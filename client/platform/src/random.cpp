#include "qel_platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel_platform {
namespace {

[[noreturn]] void die(int err) {
  std::fprintf(stderr, "fatal: getrandom failed: %s\n", std::strerror(err));
  std::abort();
}

class SystemRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        die(errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

std::shared_ptr<Random> system_random() {
  static const auto random = std::make_shared<SystemRandom>();
  return random;
}

}  // namespace qel_platform
