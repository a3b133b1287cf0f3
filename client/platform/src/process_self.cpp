#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

#include "posix_io.hpp"
#include "qel_platform/process.hpp"

namespace qel_platform::process {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::uint64_t> bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string line;
  constexpr std::string_view kKey = "wchar: ";
  while (std::getline(io, line)) {
    if (!line.starts_with(kKey)) continue;
    std::uint64_t value = 0;
    const auto* begin = line.data() + kKey.size();
    const auto [end, error] = std::from_chars(begin, line.data() + line.size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

std::string_view executable_suffix() { return {}; }

}  // namespace qel_platform::process
