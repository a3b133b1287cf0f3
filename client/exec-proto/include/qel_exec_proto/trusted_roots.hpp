// Which roots a client of the service trusts, so that the session and every
// other request to the same service agree on them.
#pragma once

#include <optional>
#include <string>

namespace qel_exec_proto {

// The PEM file or folder named by SSL_CERT_FILE / SSL_CERT_DIR; an empty
// member was not named.
struct NamedRoots {
  std::string file;
  std::string dir;

  const char* file_or_null() const { return file.empty() ? nullptr : file.c_str(); }
  const char* dir_or_null() const { return dir.empty() ? nullptr : dir.c_str(); }
};

// The named roots, in place of the system's, when either variable is set;
// none when the system's apply. Read anew on each call.
std::optional<NamedRoots> named_roots();

}  // namespace qel_exec_proto
