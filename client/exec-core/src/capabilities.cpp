#include "qel_exec_core/capabilities.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "qel_platform/process.hpp"

namespace qel_exec_core::capabilities {

namespace {

namespace fs = std::filesystem;

bool holds_program(const fs::path& folder, std::span<const std::string> names) {
  std::error_code ec;
  return std::ranges::any_of(names, [&](const std::string& name) { return fs::is_regular_file(folder / name, ec); });
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

bool find_installed(std::string_view search_path, std::span<const std::string> names, std::span<const fs::path> roots) {
  if (path_has_program(search_path, names)) return true;
  return std::ranges::any_of(roots, [&](const fs::path& root) { return tree_has_program(root, names, kTreeDepth); });
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> program_names(std::span<const std::string_view> base_names) {
  const auto suffix = qel_platform::process::executable_suffix();
  std::vector<std::string> out;
  out.reserve(base_names.size());
  for (const auto name : base_names) out.push_back(std::string(name).append(suffix));
  return out;
}

bool path_has_program(std::string_view search_path, std::span<const std::string> names) {
  const char separator = qel_platform::process::search_path_separator();
  while (true) {
    const auto end = search_path.find(separator);
    const auto entry = search_path.substr(0, end);
    if (!entry.empty() && holds_program(fs::path(entry), names)) return true;
    if (end == std::string_view::npos) return false;
    search_path.remove_prefix(end + 1);
  }
}

std::vector<fs::path> onec_program_roots() { return qel_platform::process::install_roots("1cv8"); }

bool tree_has_program(const fs::path& folder, std::span<const std::string> names, int depth) {
  if (depth <= 0) return false;
  if (holds_program(folder, names)) return true;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  while (it != fs::directory_iterator()) {
    if (is_folder(it->path()) && tree_has_program(it->path(), names, depth - 1)) return true;
    it.increment(ec);
    if (ec) return false;
  }
  return false;
}

bool find_1cv8(std::string_view search_path, const std::vector<fs::path>& roots) {
  constexpr std::array<std::string_view, 1> base = {"1cv8"};
  return find_installed(search_path, program_names(base), roots);
}

bool find_1cv8_tool(std::string_view search_path, std::span<const std::string_view> base_names,
                    const std::vector<fs::path>& roots) {
  return find_installed(search_path, program_names(base_names), roots);
}

bool find_edt(std::string_view search_path, const EnvLookup& env) {
  constexpr std::array<std::string_view, 3> base = {"1cedt", "1cedtcli", "edt"};
  const auto names = program_names(base);
  if (path_has_program(search_path, names)) return true;
  const auto local = env("LOCALAPPDATA");
  return local && tree_has_program(fs::path(*local) / "1C" / "1CE", names, kTreeDepth);
}

bool find_git(std::string_view search_path, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return false;
  constexpr std::array<std::string_view, 1> base = {"git"};
  if (!path_has_program(search_path, program_names(base))) return false;
  const fs::path working_copy(*folder);
  if (!is_folder(working_copy)) return false;
  std::error_code ec;
  return fs::exists(working_copy / ".git", ec);
}

}  // namespace qel_exec_core::capabilities
