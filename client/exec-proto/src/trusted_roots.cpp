/*
 * Reads SSL_CERT_FILE and SSL_CERT_DIR from the environment as certificate locations; an empty
 * variable counts as unset, and either one alone suffices.
 */
#include "qel_exec_proto/trusted_roots.hpp"

#include <cstdlib>

namespace qel_exec_proto {

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::optional<NamedRoots> named_roots() {
  NamedRoots roots{.file = env_text("SSL_CERT_FILE"), .dir = env_text("SSL_CERT_DIR")};
  if (roots.file.empty() && roots.dir.empty()) return std::nullopt;
  return roots;
}

}  // namespace qel_exec_proto
