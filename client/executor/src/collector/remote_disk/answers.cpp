// Reading the "1d-er" answers and the texts the remote disk task logs.
#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

constexpr double kMiB = 1048576.0;

}  // namespace

// Compares what identifies the target and leaves out the free and total sizes, so two readings of
// one disk at different times still match.
bool same_target(const TechlogDiskSample& a, const TechlogDiskSample& b) {
  return a.key == b.key && a.path == b.path && a.mountpoint == b.mountpoint && a.history_hours == b.history_hours &&
         a.profile_fingerprint == b.profile_fingerprint;
}

// Accepts integers only: -1 gives nothing, and so does 5.0, which is held as a floating-point
// number. Unsigned values are read first because those above the signed range would not fit the
// second branch.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Needs free_bytes and a mountpoint that yields a volume label; without either there is no sample.
// The path, history hours and fingerprint are not set here.
std::optional<TechlogDiskSample> parse_path_disk(const Json& path_disk) {
  if (!path_disk.is_object()) return std::nullopt;
  const auto free = path_disk.find("free_bytes");
  const auto mount = path_disk.find("mountpoint");
  const auto free_bytes = free == path_disk.end() ? std::nullopt : non_negative_integer(*free);
  if (!free_bytes) return std::nullopt;
  if (mount == path_disk.end() || !mount->is_string()) return std::nullopt;
  const auto label = qel_platform::volume_label(mount->get_ref<const std::string&>());
  if (!label) return std::nullopt;
  TechlogDiskSample sample;
  // Bytes become MiB: 5368709120 / 1048576 = 5120.
  sample.free_mb = static_cast<double>(*free_bytes) / kMiB;
  sample.key = "disk.1c_" + *label + ".free";
  sample.mountpoint = mount->get<std::string>();
  const auto total = path_disk.find("total_bytes");
  // A missing or malformed total leaves total_mb unset but keeps the sample.
  if (const auto bytes = total == path_disk.end() ? std::nullopt : non_negative_integer(*total)) {
    sample.total_mb = static_cast<double>(*bytes) / kMiB;
  }
  return sample;
}

// Hashes the compact JSON array of tenant id and extra, so the quoting keeps the boundary between
// the two parts. An exception on the way comes back as error text.
std::expected<std::string, std::string> profile_fingerprint(std::string_view tenant_id, const Json& extra) {
  try {
    const std::string text = qel_base::json::write_compact(Json::array({std::string(tenant_id), extra}));
    return qel_base::sha256::hex_digest(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string masked(std::string_view text) { return qel_exec_core::anonymizer::adapter_log_mask::mask_line(text); }

void log_window_not_read(const std::expected<bool, qel_metrics_store::MetricsStoreError>& window, std::string_view key) {
  // Only a failed read is logged; the bool inside a good result plays no part.
  if (window) return;
  qel_observability::warn("qel::collector::remote_disk", "disk forecast window not read; techlog size measured",
                          {{"error", to_string(window.error())}, {"key", key}});
}

}  // namespace qel_executor::collector::remote_disk
