/*
 * Finds the index file and gives paths the forms in which they are reported and compared.
 * index_path reads the profile under the database lock, prefers the path stored there, falls back
 * to the default place, and refuses when neither gives a usable answer. A move builds on this: it
 * acts on the path returned here and uses path_key to decide whether two paths mean the same
 * place. The key is itself made from path_text, so lower-casing works on valid UTF-8.
 */
#include "commands/techlog_index/location.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace unicode = qel_base::unicode;
namespace db = qel_exec_core::db;

bool location_is_separator(char c) { return c == '\\' || c == '/'; }

bool windows_absolute(std::string_view path) {
  const bool letter = !path.empty() && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  // C:\qel passes, while C:qel does not, since it depends on the drive's current folder.
  if (path.size() >= 3 && letter && path[1] == ':' && location_is_separator(path[2])) return true;
  // A network path: two separators, a server, a separator and a share.
  if (path.size() < 2 || !location_is_separator(path[0]) || !location_is_separator(path[1])) return false;
  const std::string_view rest = path.substr(2);
  const auto server_end = std::find_if(rest.begin(), rest.end(), location_is_separator);
  // For \\srv\share the rest is srv\share: the server ends at index 3 and a share character must
  // follow. A server name alone, with or without a closing separator, is refused.
  if (server_end == rest.begin() || server_end == rest.end()) return false;
  return server_end + 1 != rest.end() && !location_is_separator(*(server_end + 1));
}

}  // namespace

CommandRefusal invalid_path_refusal(std::string_view message) { return {"invalid_path", std::string(message)}; }

Place host_place() { return {qel_platform::host_path_rules(), qel_exec_launcher::local_mcp_launcher::launch_spec::default_index_db_path()}; }

bool is_absolute_local(std::string_view path, PathRules rules) {
  return rules == PathRules::Windows ? windows_absolute(path) : path.starts_with('/');
}

boost::asio::awaitable<Refusable<std::filesystem::path>> index_path(db::SharedDbHandle& handle, const Place& place) {
  auto locking = handle.lock();
  std::optional<db::profile::ProfileRow> row;
  {
    // The inner scope frees the database as soon as the row is moved out, before the path is
    // examined.
    auto lock = co_await std::move(locking);
    auto loaded = db::profile::load_profile(lock.connection());
    if (!loaded) {
      qel_observability::warn("qel::ipc", "techlog index: profile not read", {{"error", db::to_string(loaded.error())}});
      co_return std::unexpected(CommandRefusal{
          "current_unknown", "профиль не прочитался — где лежит индекс, не понять; подробности в журнале программы"});
    }
    row = std::move(*loaded);
  }
  if (!row) co_return std::unexpected(CommandRefusal{"no_profile", std::string(kNoProfileText)});
  if (row->extra.is_object()) {
    const auto it = row->extra.find("index_db_path");
    if (it != row->extra.end() && it->is_string()) {
      const std::string_view trimmed = unicode::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        // A stored path that is not absolute is refused rather than replaced by the default, or a
        // command might act on another index than the one the profile means. An empty or non-text
        // value does fall back to the default.
        if (is_absolute_local(trimmed, place.rules)) co_return std::filesystem::path(std::string(trimmed));
        co_return std::unexpected(
            CommandRefusal{"current_unknown", "в профиле записан неполный путь индекса — где он лежит, не понять"});
      }
    }
  }
  if (!place.default_index) {
    co_return std::unexpected(
        CommandRefusal{"current_unknown", "каталог данных программы не определился — где лежит индекс, не понять"});
  }
  co_return *place.default_index;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  if (unicode::is_valid_utf8(raw)) return raw;
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    const auto decoded = unicode::decode_at(raw, i);
    unicode::append_utf8(text, decoded.code_point);
    i += decoded.length;
  }
  return text;
}

std::string path_key(const std::filesystem::path& path, PathRules rules) {
  std::string text = path_text(path);
  if (rules == PathRules::Posix) return text;
  // E:/Qel/A and e:\qel\a both become e:\qel\a. The key is for comparing, not for opening files.
  std::replace(text.begin(), text.end(), '/', '\\');
  return unicode::to_lower(text);
}

}  // namespace qel_executor::commands::techlog_index
