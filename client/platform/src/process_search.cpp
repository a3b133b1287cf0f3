#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "qel_platform/process.hpp"

namespace qel_platform::process {

char search_path_separator() { return ':'; }

std::string process_search_path() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string("/usr/local/bin:/usr/bin:/bin") : std::string(path);
}

namespace {

bool is_program_file(const std::filesystem::path& candidate) {
  struct stat info{};
  return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path) {
  for (;;) {
    const std::size_t end = search_path.find(search_path_separator());
    const std::filesystem::path folder(search_path.substr(0, end));
    if (folder.is_absolute()) {
      auto candidate = folder / name;
      if (is_program_file(candidate)) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(end + 1);
  }
}

std::string_view python_program() { return "python3"; }

std::vector<std::filesystem::path> install_roots(std::string_view vendor_folder) {
  return {std::filesystem::path("/opt") / vendor_folder, "/usr/bin", "/usr/local/bin"};
}

}  // namespace qel_platform::process
