// Whether the collector service owns the metrics file right now, so that the
// desktop program's writers stay silent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_metrics_store/build_version.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_metrics_store::single_writer {

// A heartbeat dated further ahead than this many seconds counts as stale, so
// a clock set back or a wrong value never silences writers for long.
inline constexpr std::int64_t kFutureSkew = 90;
// A recorded newer service counts only while it has shown a heartbeat
// within this many seconds.
inline constexpr std::int64_t kNewerServiceExpiry = 7 * 86'400;

// The store's path with its extension replaced by "service-alive.lock".
std::filesystem::path lock_path_for(const std::filesystem::path& store_path);

bool service_owns_store(MetricsStore& store, bool is_service, std::int64_t now, std::int64_t max_age,
                        std::string_view own_version = kBuildVersion);
bool service_alive(const std::filesystem::path& store_path);
std::optional<std::string> owning_service_version(MetricsStore& store);
bool store_belongs_to_newer_service(MetricsStore& store, std::int64_t now, std::string_view own_version = kBuildVersion);
bool is_newer_version(std::string_view a, std::string_view b);
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
std::optional<std::string> meta_get_text(MetricsStore& store, std::string_view key);

// The desktop processes' lock file in the data directory.
std::filesystem::path client_writer_lock_path(const std::filesystem::path& data_dir);

// Holds a lock file in an exclusive transaction for as long as the returned
// connection lives; none when another process holds it.
StoreResult<std::optional<Connection>> hold_lock_file(const std::filesystem::path& path);

}  // namespace qel_metrics_store::single_writer
