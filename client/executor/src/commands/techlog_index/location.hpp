// Where the technological-log index lies, as the commands that report,
// clear and move it find it from the profile, and how its side files and
// the comparison of two places are formed.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/index_files.hpp"
#include "qel_platform/path_rules.hpp"

namespace qel_executor::commands::techlog_index {

using qel_platform::PathRules;
using qel_platform::index_files::kLeftoverSuffixes;
using qel_platform::index_files::side_path;

// The refusal an index command answers with instead of its result.
struct CommandRefusal {
  std::string code;
  std::string message;
  friend bool operator==(const CommandRefusal&, const CommandRefusal&) = default;
};

template <class T>
using Refusable = std::expected<T, CommandRefusal>;

inline constexpr std::string_view kNoProfileText = "профиль среды не настроен — записывать некуда";

CommandRefusal invalid_path_refusal(std::string_view message);

// What the location depends on besides the profile.
struct Place {
  PathRules rules = qel_platform::host_path_rules();
  // The client data folder's index; none when that folder is unknown.
  std::optional<std::filesystem::path> default_index;
};
Place host_place();

// Absolute as the rules define it: a drive or network prefix and a root on
// Windows, a leading slash otherwise.
bool is_absolute_local(std::string_view path, PathRules rules);

// The profile's `index_db_path` when it is set, else the default place.
boost::asio::awaitable<Refusable<std::filesystem::path>> index_path(qel_exec_core::db::SharedDbHandle& db, const Place& place);

// The path as text, invalid parts as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Equal keys name the same place: on Windows slashes and letter case do
// not count, elsewhere the text is compared as it is.
std::string path_key(const std::filesystem::path& path, PathRules rules);

}  // namespace qel_executor::commands::techlog_index
