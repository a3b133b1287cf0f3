// The 1C server the fake "1d-er" plays inside a test folder: where its
// platform and logcfg.xml lie, what the file says, and the disk it reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_fake_mcp::server_files {

struct ServerRoot {
  std::filesystem::path root;  // the test folder that holds everything the fake writes
  std::string platform_version = "8.3.25.1394";

  std::filesystem::path platform_dir() const;
  std::filesystem::path platform_path() const;  // the server agent's program
  std::filesystem::path conf_dir() const;
  std::filesystem::path logcfg_path() const;
  std::filesystem::path state_dir() const;
  // Whether a path the caller named lies inside the test folder.
  bool holds(const std::filesystem::path& path) const;
};

// From the script's "onec_root" (and "platform_version"); none without one.
std::optional<ServerRoot> root_of(const nlohmann::json& script);

// The file's whole text; none when there is no such file.
std::optional<std::string> read_text(const std::filesystem::path& path);
// Written through a temporary file and a rename.
bool write_text(const std::filesystem::path& path, const std::string& text);

// What a logcfg.xml text says: the log's place, its hours and event names.
struct LogcfgFacts {
  std::optional<std::string> location;
  std::optional<std::uint64_t> history_hours;
  std::vector<std::string> events;
};
LogcfgFacts read_logcfg(const std::string& text);

std::string sha256_hex(const std::string& text);

}  // namespace qel_fake_mcp::server_files
