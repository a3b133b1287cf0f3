// Bytes that reach a reader through a pipe in writes of chosen sizes, so
// that a target can compare what a stream reader makes of different cuts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

namespace qel_fuzz {

// The size of the write of a turn, at least 1.
using PieceSize = std::function<std::size_t(std::size_t turn)>;

struct PipeWrites {
  int read_end = -1;   // the reader's, to be owned by it
  std::thread writer;  // closes the write end once all is written
};

// A pipe whose write end a thread fills with `bytes` (which must outlive it)
// until all is written or the reader has closed its end.
inline PipeWrites pipe_writes(std::string_view bytes, PieceSize piece) {
  // A reader that fails stops reading and closes its end; the writes after
  // that fail instead of ending the process.
  static const bool broken_pipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)broken_pipe_ignored;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) __builtin_trap();
  std::thread writer([fd = fds[1], bytes, piece = std::move(piece)] {
    for (std::size_t done = 0, turn = 0; done < bytes.size(); ++turn) {
      const auto n = ::write(fd, bytes.data() + done, std::min(std::max<std::size_t>(piece(turn), 1), bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  return {fds[0], std::move(writer)};
}

}  // namespace qel_fuzz
