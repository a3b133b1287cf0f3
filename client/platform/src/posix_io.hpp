// Small helpers of the Linux implementations over descriptors.
#pragma once

#include <cerrno>
#include <system_error>

namespace qel_platform::posix {

inline std::error_code last_error() { return {errno, std::system_category()}; }

// Repeats a call that was interrupted by a signal; returns its result.
template <class Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

}  // namespace qel_platform::posix
