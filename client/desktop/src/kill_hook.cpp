/*
 * Reads the crash tests' setting from the environment and turns it into a log layer that counts
 * matching events and kills the process at the chosen one.
 */
#include "kill_hook.hpp"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace qel_desktop {
namespace {

class KillAtEvent final : public qel_observability::Layer {
 public:
  KillAtEvent(std::string message, int n) : message_(std::move(message)), n_(n) {}
  void on_event(const qel_observability::Event& event) override {
    // Only events with exactly this message are counted. SIGKILL cannot be caught, so no
    // destructor or exit handler runs.
    if (event.message == message_ && ++seen_ == n_) ::raise(SIGKILL);
  }

 private:
  std::string message_;
  int n_;
  std::atomic<int> seen_{0};
};

}  // namespace

std::shared_ptr<qel_observability::Layer> kill_hook_from_env() {
  const char* value = std::getenv("QEL_TEST_KILL_AT");
  if (value == nullptr) return nullptr;
  const std::string_view text(value);
  // The last '#' separates the count, so "a#b#2" means the second event with the message "a#b".
  const auto hash = text.rfind('#');
  if (hash == std::string_view::npos) return nullptr;
  int n = 0;
  const auto count = text.substr(hash + 1);
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
  // from_chars stops at the first character that is not a digit; comparing end refuses "2x", and n
  // < 1 refuses "0".
  if (error != std::errc() || end != count.data() + count.size() || n < 1) return nullptr;
  return std::make_shared<KillAtEvent>(std::string(text.substr(0, hash)), n);
}

}  // namespace qel_desktop
