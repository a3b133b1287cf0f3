#include "qel_platform/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qel_platform::thread {

void name_current_thread(std::string_view name) {
  constexpr std::size_t kMaxNameBytes = 15;
  const std::string cut(name.substr(0, kMaxNameBytes));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

void terminate_current_process(int exit_code) {
  ::_exit(exit_code);
  std::abort();
}

}  // namespace qel_platform::thread
