// Gaps between key-operation exports and the last-export mark.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qel_exec_history/bsp_history/files.hpp"
#include "qel_exec_history/infobase.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_history::bsp_history::gaps {

inline constexpr std::int64_t kGapSeconds = 5400;
inline constexpr std::int64_t kSilenceSeconds = 7200;
inline constexpr std::size_t kListLimit = 50;

// The batches found lost in this call; store failures are logged and passed over.
std::uint64_t check(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase,
                    std::span<const files::ExportFile> listing, std::int64_t now);
void write_meta(qel_metrics_store::MetricsStore& store, std::string_view key, std::string_view value);

}  // namespace qel_exec_history::bsp_history::gaps

namespace qel_exec_history::bsp_history::freshness {

enum class Staleness { Fresh, Stale, Undetermined };

struct Verdict {
  Staleness state = Staleness::Undetermined;
  std::optional<std::int64_t> judged_at;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict check(const std::filesystem::path& dir, std::optional<std::int64_t> last_export, std::int64_t now);

}  // namespace qel_exec_history::bsp_history::freshness
