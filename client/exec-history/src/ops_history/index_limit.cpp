/*
 * Works out how large the tech log index may grow and how much disk space must stay free, from the
 * size of the volume the index lies on. The path comes from the settings or a default, is reduced
 * to an existing directory and is matched against the mounted volumes. If a step yields nothing, a
 * warning is logged and the default limits are returned, so the caller gets limits either way.
 */
#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_exec_history::ops_history::index_limit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qel::ops_history";

// Compares whole path components, not characters, so /mnt/data is not a prefix of /mnt/database.
bool is_prefix(const fs::path& mount, const fs::path& dir) {
  auto m = mount.begin();
  auto d = dir.begin();
  for (; m != mount.end(); ++m, ++d) {
    if (m->empty()) continue;  // the empty last element of a path ending in a separator
    if (d == dir.end() || *m != *d) return false;
  }
  return true;
}

std::string volume_name(std::string text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  while (!text.empty() && text.back() == ':') text.pop_back();
  // The root of a Linux machine keeps its one slash as its name.
  return text.empty() ? std::string("/") : text;
}

// A missing, non-string or blank setting counts as not set.
std::optional<fs::path> index_path(const qel_base::json::Value& settings, const std::optional<fs::path>& fallback) {
  if (settings.is_object()) {
    const auto it = settings.find("index_db_path");
    if (it != settings.end() && it->is_string()) {
      const auto trimmed = qel_base::unicode::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
  }
  return fallback;
}

// The nearest ancestor of the index file that exists, canonical.
std::optional<fs::path> existing_dir(const fs::path& file) {
  std::error_code ec;
  // The index folders may not exist yet, so climb until one does. A bare file name has an empty
  // parent and yields nothing.
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const auto status = fs::status(dir, ec);
    if (!ec && fs::exists(status)) {
      if (!fs::is_directory(status)) return std::nullopt;
      auto canonical = fs::canonical(dir, ec);
      if (ec) return std::nullopt;
      std::string text = canonical.string();
      if (text.starts_with("\\\\?\\")) text.erase(0, 4);
      return fs::path(text);
    }
    // A root is its own parent; without this test the loop would not end.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<IndexLimits> limits_on(const fs::path& canonical_dir, const std::vector<Volume>& volumes) {
  const Volume* best = nullptr;
  for (const auto& v : volumes) {
    if (!is_prefix(fs::path(v.mount_point), canonical_dir)) continue;
    // The longest mount point wins, so /mnt/data beats / for a directory below it. On equal length
    // the later entry wins.
    if (best == nullptr || v.mount_point.size() >= best->mount_point.size()) best = &v;
  }
  if (best == nullptr) return std::nullopt;
  // A tenth of the volume, held down to the default cap, and a twentieth, raised to the default
  // minimum: 200 GB gives 20 GB and 10 GB before the two bounds apply.
  return IndexLimits{volume_name(best->mount_point), std::min(best->total_bytes / 10, kDefaultCap),
                     std::max(best->total_bytes / 20, kDefaultMinFree)};
}

IndexLimits read(const qel_base::json::Value& settings, const std::optional<fs::path>& default_index_path) {
  const auto path = index_path(settings, default_index_path);
  if (path) {
    if (const auto dir = existing_dir(*path)) {
      if (auto listed = qel_platform::mounted_volumes()) {
        std::vector<Volume> volumes;
        for (const auto& v : *listed) volumes.push_back({v.mount_point.string(), v.total_bytes});
        if (auto limits = limits_on(*dir, volumes)) return *limits;
      }
    }
  }
  qel_observability::warn(
      kTarget,
      "ops history: volume of the tech log index not found; the size limit and the free space threshold fall back to the defaults",
      {{"index_db_path", path ? path->string() : std::string()}, {"cap_bytes", kDefaultCap}, {"min_free_bytes", kDefaultMinFree}});
  return IndexLimits{};
}

}  // namespace qel_exec_history::ops_history::index_limit
