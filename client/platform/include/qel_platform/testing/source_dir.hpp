// The checkout whose fixtures the tests read. CTest names it in the
// environment, so that no absolute path is compiled into a test and a clone
// in another folder reuses the cached objects.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qel_platform::testing {

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("QEL_SOURCE_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error("QEL_SOURCE_DIR is not set: run the tests through ctest or name the checkout in it");
  }
  return dir;
}

}  // namespace qel_platform::testing
