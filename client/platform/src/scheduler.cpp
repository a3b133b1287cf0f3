#include "qel_platform/scheduler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qel_platform::scheduler {

std::string_view to_string(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return "windows";
    case Platform::Linux:
      return "linux";
    case Platform::Unsupported:
      break;
  }
  return "unsupported";
}

Platform build_platform() { return Platform::Linux; }

std::shared_ptr<Scheduler> system_scheduler() {
  auto dir = systemd::user_unit_dir();
  return systemd::user_scheduler(dir.value_or(std::filesystem::path{}), systemd::process_runner());
}

std::expected<void, std::string> check_program_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const std::error_code error(errno, std::generic_category());
    return std::unexpected(fmt::format("копия сборщика не читается: {}: {}", path.string(), error.message()));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format("копия сборщика не обычный файл: {}", path.string()));
  }
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    return std::unexpected(fmt::format("копия сборщика принадлежит чужой учётной записи: {}", path.string()));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(fmt::format("копию сборщика могут изменить другие учётные записи: {}", path.string()));
  }
  return {};
}

}  // namespace qel_platform::scheduler
