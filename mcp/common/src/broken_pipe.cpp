#include "qel_mcp_common/broken_pipe.hpp"

#include <csignal>

namespace qel_mcp_common {

void ignore_broken_pipe() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Without SIGPIPE (Windows) such a write fails already.
}

}  // namespace qel_mcp_common
