// Writing to a pipe whose reader has gone without the SIGPIPE that would end us.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "posix_io.hpp"

namespace qel_platform::posix {

// SIGPIPE is blocked on the writing thread for the one write and, when the
// write raised it, taken off the pending set before the mask is restored.
// Other threads and the process's own handling of SIGPIPE stay as they are.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

  // Drops the SIGPIPE our failed write raised, not one that was there before.
  void discard_raised() {
    if (was_pending_) return;
    const timespec no_wait{};
    retry_on_eintr([&] { return sigtimedwait(&sigpipe_, nullptr, &no_wait); });
  }

 private:
  sigset_t sigpipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace qel_platform::posix
