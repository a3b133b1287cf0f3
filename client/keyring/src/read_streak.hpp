// A failure of the store's reads that lasts is told once: the first line of
// a streak of failed reads is a warning, every later one until a read
// succeeds goes to debug. A mask that follows the store tries it again every
// second, and each try would otherwise warn again.
#pragma once

#include <atomic>

#include "qel_observability/log.hpp"

namespace qel_keyring::detail {

class ReadStreak {
 public:
  // The level of a line about a read that failed; the streak goes on.
  qel_observability::Level failed() {
    return failing_.exchange(true) ? qel_observability::Level::Debug : qel_observability::Level::Warn;
  }
  void ended() { failing_.store(false); }

 private:
  std::atomic<bool> failing_{false};
};

}  // namespace qel_keyring::detail
