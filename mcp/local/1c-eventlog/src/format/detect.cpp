/*
 * Decides how an event-log directory stores its data by looking for marker files inside it.
 * `detect_format` checks the directory itself first, then the text dictionary, then the database,
 * and the first match decides the answer. For the text format it also gathers the event files,
 * sorted, through `list_event_files`. Failures travel as `EventlogDirError`, which holds the path
 * as the caller wrote it; `text` and `dir_error_to_rpc` turn that one value into English and
 * Russian messages.
 */
#include "format/detect.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace qel_eventlog_server::format {

namespace fs = std::filesystem;

namespace {

// `fs::status` follows symbolic links, so a link to a regular file counts. An error, a missing
// file included, reads as false.
bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() == fs::file_type::regular;
}

// The extension is what follows the last dot, unless that dot opens the name.
bool has_lgp_extension(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  // A name such as `.lgp` has its only dot at position 0 and so has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  constexpr std::string_view kLgp = "lgp";
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = extension[i];
    // Folds ASCII capitals only, so `a.LGP` passes just as `a.lgp` does.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kLgp[i]) return false;
  }
  return true;
}

// The entry's name as text; none for a name the system cannot give as text,
// so that the listing goes on past it.
std::optional<std::string> entry_name(const fs::directory_entry& entry) {
  try {
    return entry.path().filename().string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<std::vector<std::string>, EventlogDirError> list_event_files(const fs::path& directory,
                                                                           std::string_view given) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(EventlogDirError{EventlogDirError::Kind::ReadDir, std::string(given), ec.message()});
  // Every path gets the same directory prefix, so sorting the full paths orders them by file name.
  std::vector<std::string> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto name = entry_name(*it)) {
      if (has_lgp_extension(*name)) files.push_back((directory / *name).string());
    }
  }
  // Byte order of the names: chronological for the server's dated names.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string EventlogDirError::text() const {
  switch (kind) {
    case Kind::NotFound: return "eventlog directory not found: " + path;
    case Kind::NotADirectory: return "eventlog path is not a directory: " + path;
    case Kind::NoLogFiles: return "eventlog directory contains neither `1Cv8.lgf` nor `1Cv8.lgd`: " + path;
    case Kind::ReadDir: return fmt::format("io error reading eventlog directory {}: {}", path, os_error);
  }
  return path;
}

std::expected<EventlogFormat, EventlogDirError> detect_format(std::string_view directory) {
  const fs::path dir{std::string(directory)};
  // Leaves `os_error` empty, since these kinds do not print it.
  auto fail = [&](EventlogDirError::Kind kind) {
    return std::unexpected(EventlogDirError{kind, std::string(directory), {}});
  };
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  // Any failure to query the path, not just absence, is reported as NotFound.
  if (ec || !fs::exists(status)) return fail(EventlogDirError::Kind::NotFound);
  if (status.type() != fs::file_type::directory) return fail(EventlogDirError::Kind::NotADirectory);

  // The text dictionary is tested first, so it wins when both marker files are present.
  const auto dictionary = dir / "1Cv8.lgf";
  if (is_regular_file_at(dictionary)) {
    auto files = list_event_files(dir, directory);
    if (!files) return std::unexpected(files.error());
    // An empty list of event files is still a valid text log; the dictionary alone decides.
    return EventlogFormat{EventlogFormat::Text{dictionary.string(), std::move(*files)}};
  }
  const auto database = dir / "1Cv8.lgd";
  if (is_regular_file_at(database)) return EventlogFormat{EventlogFormat::Sqlite{database.string()}};
  return fail(EventlogDirError::Kind::NoLogFiles);
}

// Every kind becomes the same `invalid_log_dir` error; only the message differs.
jsonrpc::RpcError dir_error_to_rpc(const EventlogDirError& error) {
  const std::string& path = error.path;
  switch (error.kind) {
    case EventlogDirError::Kind::NotFound: return jsonrpc::invalid_log_dir("eventlog_path не существует: " + path);
    case EventlogDirError::Kind::NotADirectory:
      return jsonrpc::invalid_log_dir("eventlog_path не является директорией: " + path);
    case EventlogDirError::Kind::NoLogFiles:
      return jsonrpc::invalid_log_dir("В каталоге " + path + " нет `1Cv8.lgf` или `1Cv8.lgd` — проверьте путь.");
    case EventlogDirError::Kind::ReadDir:
      return jsonrpc::invalid_log_dir(fmt::format("Не удалось прочитать каталог {}: {}", path, error.os_error));
  }
  return jsonrpc::invalid_log_dir(path);
}

}  // namespace qel_eventlog_server::format
