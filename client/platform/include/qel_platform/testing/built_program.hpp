// A program of the build that a test runs as a child. CTest names it in the
// environment, as it does the checkout, so that no build path is compiled
// into a test and a clone in another folder reuses the cached objects.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qel_platform::testing {

// The path in the environment variable `variable`; the text stays valid for
// the whole run.
inline const char* built_program(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error(std::string(variable) + " is not set: run the tests through ctest or name the program in it");
  }
  return path;
}

}  // namespace qel_platform::testing
