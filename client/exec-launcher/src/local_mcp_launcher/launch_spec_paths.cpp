// The path settings of the profile: they are the user's own and must be
// absolute, so that a server never resolves them against its working folder.
#include <fmt/format.h>

#include "local_mcp_launcher/profile_text.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/known_folders.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_windows_absolute(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
  // UNC, device (\\.\) and verbatim (\\?\) paths all begin with two separators.
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

std::optional<std::string_view> usable_text_field(const Json& value, std::string_view key) {
  return profile_text::usable_member(value, key);
}

bool is_absolute_path(std::string_view path) {
  return is_windows_absolute(path) || std::filesystem::path(path).is_absolute();
}

std::expected<std::optional<std::string>, LaunchError> check_absolute_path(std::string_view mcp_id,
                                                                           const Json& settings, std::string_view key,
                                                                           std::string_view example) {
  const auto path = profile_text::usable_member(settings, key);
  if (!path) return std::nullopt;
  if (is_absolute_path(*path)) return std::string(*path);
  qel_observability::warn("qel::mcp", "local MCP skipped: profile path is not absolute",
                          {{"mcp_id", mcp_id}, {"profile_field", key}});
  return std::unexpected(LaunchError{LaunchError::NotConfigured{
      std::string(mcp_id),
      fmt::format("в профиле поле `{}` должно быть абсолютным путём на этой машине, например `{}`", key, example)}});
}

std::optional<TechlogDir> techlog_dir_from_extra(const Json& settings) {
  for (const auto* key : {"techlog_dir", "techlog_path"}) {
    if (const auto dir = profile_text::usable_member(settings, key)) return TechlogDir{key, std::string(*dir)};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> default_index_db_path() {
  const auto data = qel_observability::program_data_dir();
  if (!data) return std::nullopt;
  return *data / "techlog" / "techlog.duckdb";
}

std::string index_db_path_example() { return fmt::format("{}/qel-data/techlog.duckdb", qel_platform::example_data_root()); }

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
