// The technological-log volume watched through the "1d-er" server: its tool
// calls, the reading of their answers, the saved target and the task that
// publishes a TechlogDiskSample once a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/collector/remote_disk/sample.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::remote_disk {

using Json = nlohmann::json;
using qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;

inline constexpr std::string_view kMcpId = "1d-er";
inline constexpr std::chrono::seconds kToolTimeout{45};

// Marks the failure of a call to a server whose package is not installed.
inline constexpr std::string_view kServerMissing = "server not installed: ";

// One "1d-er" tool call under 45 s; a time-out drops the server process.
boost::asio::awaitable<std::expected<Json, std::string>> call_tool(const LocalMcpLauncher& launcher, Json profile,
                                                                   std::string tool, Json arguments);

// "/paths/0/size_bytes" of "disk_usage_by_path"; none when it is missing.
boost::asio::awaitable<std::expected<std::optional<std::uint64_t>, std::string>> path_size(const LocalMcpLauncher& launcher,
                                                                                            Json profile, std::string path);

// A JSON integer of at least 0, whether it was read or built.
std::optional<std::uint64_t> non_negative_integer(const Json& value);

// The volume fields of a sample from "path_disk" of "system_metrics".
std::optional<TechlogDiskSample> parse_path_disk(const Json& path_disk);

// SHA-256 of the compact [tenant_id, extra], lower-case hex.
std::expected<std::string, std::string> profile_fingerprint(std::string_view tenant_id, const Json& extra);

struct SavedTarget {
  std::string path;
  std::optional<std::uint64_t> history_hours;
  friend bool operator==(const SavedTarget&, const SavedTarget&) = default;
};

// The target the sampler saved for this profile; never creates a store.
std::optional<SavedTarget> restore_target(const std::filesystem::path& store_path, std::string_view fingerprint,
                                          std::shared_ptr<const qel_platform::Clock> clock);

// Keeps the answer's "techlog_events" while it names a logcfg.xml.
void remember_logcfg_events(const std::filesystem::path& store_path, const Json& answer,
                            std::shared_ptr<const qel_platform::Clock> clock);

// The text with every registered secret and infrastructure value masked.
std::string masked(std::string_view text);

void log_window_not_read(const std::expected<bool, qel_metrics_store::MetricsStoreError>& window, std::string_view key);

}  // namespace qel_executor::collector::remote_disk
