#include <unistd.h>

#include "posix_io.hpp"
#include "qel_platform/process.hpp"

namespace qel_platform::process {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

std::string_view executable_suffix() { return {}; }

}  // namespace qel_platform::process
