#include "qel_platform/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qel_platform {
namespace {

class SystemRandom final : public Random {
 public:
  std::expected<void, std::error_code> try_fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

void Random::fill(std::span<std::uint8_t> out, std::string_view purpose) {
  const auto filled = try_fill(out);
  if (filled) return;
  std::string text = "could not retrieve random bytes";
  if (!purpose.empty()) text.append(" for ").append(purpose);
  text.append(": ").append(filled.error().message()).append(" (os error ").append(std::to_string(filled.error().value()));
  std::fprintf(stderr, "%s)\n", text.c_str());
  std::abort();
}

std::shared_ptr<Random> system_random() {
  static const auto random = std::make_shared<SystemRandom>();
  return random;
}

qel_base::Uuid random_uuid(Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes, "uuid");
  return qel_base::Uuid::v4_from_random(bytes);
}

}  // namespace qel_platform
