// Bytes from a stream whose every other read fails as a read does when a
// signal comes while it waits for input (EINTR, a handler installed without
// SA_RESTART, as libFuzzer's timer is), so that a target can check that a
// stream reader makes nothing of it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "support/pipe_writes.hpp"

namespace qel_fuzz {

class InterruptedReads {
 public:
  InterruptedReads(std::string_view bytes, PieceSize piece) : bytes_(bytes), piece_(std::move(piece)) {}

  // A stream over this object, which must outlive it.
  std::FILE* open() {
    const cookie_io_functions_t functions{.read = &InterruptedReads::read, .write = nullptr, .seek = nullptr,
                                          .close = nullptr};
    return ::fopencookie(this, "r", functions);
  }

 private:
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto& self = *static_cast<InterruptedReads*>(cookie);
    self.interrupt_ = !self.interrupt_;
    if (self.interrupt_) {
      errno = EINTR;
      return -1;
    }
    const auto n = std::min({size, std::max<std::size_t>(self.piece_(self.turn_++), 1), self.bytes_.size()});
    std::memcpy(buffer, self.bytes_.data(), n);
    self.bytes_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

  std::string_view bytes_;
  PieceSize piece_;
  std::size_t turn_ = 0;
  bool interrupt_ = false;
};

}  // namespace qel_fuzz
