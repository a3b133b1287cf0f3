/*
 * Tells whether 1cv8 and its tools, EDT or git are present by looking for regular files of the
 * right name, without running any of them. A finder first turns base names into platform file
 * names, then tries the search path; the 1C and EDT finders go on to a depth-limited walk of
 * install folders if that fails. The search path, roots and environment lookup come in as
 * arguments and no state is kept between calls. File system errors count as "not found" instead of
 * throwing.
 */
#include "qel_exec_core/capabilities.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "qel_platform/process.hpp"

namespace qel_exec_core::capabilities {

namespace {

namespace fs = std::filesystem;

// True when one of the names is a regular file here. The error code overload turns a missing or
// unreadable folder into false.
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
    // The name is copied because a string_view need not end in the null that getenv relies on. The
    // result is copied too, as a later change of the environment may invalidate the pointer.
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

// An empty entry is skipped, not read as the current folder: with ":" as separator, "/a::/b" looks
// in "/a" and "/b" alone.
bool path_has_program(std::string_view search_path, std::span<const std::string> names) {
  const char separator = qel_platform::process::search_path_separator();
  while (true) {
    const auto end = search_path.find(separator);
    const auto entry = search_path.substr(0, end);
    if (!entry.empty() && holds_program(fs::path(entry), names)) return true;
    // Must come before the cut below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) return false;
    search_path.remove_prefix(end + 1);
  }
}

std::vector<fs::path> onec_program_roots() { return qel_platform::process::install_roots("1cv8"); }

// `depth` counts the levels looked in, this folder included: 1 looks here alone, 2 also in its
// direct subfolders. The limit also ends a walk through links that lead back up.
bool tree_has_program(const fs::path& folder, std::span<const std::string> names, int depth) {
  if (depth <= 0) return false;
  if (holds_program(folder, names)) return true;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  while (it != fs::directory_iterator()) {
    if (is_folder(it->path()) && tree_has_program(it->path(), names, depth - 1)) return true;
    // Takes the error code because ++ would throw; a listing that breaks off ends the search of
    // this folder.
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

namespace {

// A variable set to nothing counts as unset, so the caller's next fallback gets its turn.
std::optional<fs::path> env_folder(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

// The platform's data-folder rule (LOCALAPPDATA, else XDG_DATA_HOME, else
// ~/.local/share), then the shared XDG data folders, read through `env` so
// that a test sees none of this machine's folders.
std::vector<fs::path> edt_data_folders(const EnvLookup& env) {
  std::vector<fs::path> out;
  if (auto local = env_folder(env, "LOCALAPPDATA")) {
    out.push_back(*local);
  } else if (auto xdg = env_folder(env, "XDG_DATA_HOME")) {
    out.push_back(*xdg);
  } else if (auto home = env_folder(env, "HOME")) {
    out.push_back(*home / ".local" / "share");
  }
  // Kept in a named string because `rest` and its entries are views into it.
  const std::string shared = env("XDG_DATA_DIRS").value_or("");
  std::string_view rest = shared.empty() ? std::string_view("/usr/local/share:/usr/share") : std::string_view(shared);
  while (!rest.empty()) {
    const auto end = rest.find(':');
    if (const auto entry = rest.substr(0, end); !entry.empty()) out.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

bool find_edt(std::string_view search_path, const EnvLookup& env) {
  constexpr std::array<std::string_view, 3> base = {"1cedt", "1cedtcli", "edt"};
  const auto names = program_names(base);
  if (path_has_program(search_path, names)) return true;
  // 1C:EDT Start installs into 1C/1CE on Windows and 1C/1cedtstart on Linux.
  return std::ranges::any_of(edt_data_folders(env), [&](const fs::path& data) {
    return tree_has_program(data / "1C" / "1CE", names, kTreeDepth) ||
           tree_has_program(data / "1C" / "1cedtstart", names, kTreeDepth);
  });
}

bool find_git(std::string_view search_path, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return false;
  constexpr std::array<std::string_view, 1> base = {"git"};
  if (!path_has_program(search_path, program_names(base))) return false;
  const fs::path working_copy(*folder);
  if (!is_folder(working_copy)) return false;
  std::error_code ec;
  // Any kind of entry will do, since in linked worktrees and submodules .git is a file. Parent
  // folders are not tried, so a subfolder of a working copy gives false.
  return fs::exists(working_copy / ".git", ec);
}

}  // namespace qel_exec_core::capabilities
