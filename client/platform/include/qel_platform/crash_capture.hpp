// Capture of unrecoverable failures: a fatal signal or std::terminate leaves
// a small text file behind before the process dies as it would have anyway.
//
// The file "crash-<pid>-<unix seconds>.txt" holds the line
// "signal <name> <number>", then "frames" and one line per stack frame.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qel_platform {

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// std::terminate, writing into `dir` (which must exist). The alternate
// signal stack serves the calling thread.
std::expected<void, std::error_code> install_crash_capture(const std::filesystem::path& dir);

// The calling thread's stack, innermost frame first, one line per frame as
// the crash files write them; the innermost `skip` frames are left out
// (this function's own frame always is).
std::vector<std::string> current_stack(std::size_t skip);

struct OsContext {
  std::string name;            // "Linux"
  std::string kernel_release;  // uname -r
  std::string kernel_version;  // uname -v
};

OsContext os_context();

}  // namespace qel_platform
