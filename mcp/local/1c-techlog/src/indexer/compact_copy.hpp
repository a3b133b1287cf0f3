// The compaction copy built beside the index, its leftovers, and the spill
// directories that crashed connections leave next to the index.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "indexer/context.hpp"

namespace qel_techlog_server::indexer::compact_copy {

// Removes the copy, its log and its spill tree; a missing one is fine. A
// copy without DuckDB's header is refused and left in place.
std::expected<void, std::string> clean_compaction_leftovers(const std::filesystem::path& index_path);

// Removes spill directories of this index last written an hour ago or more
// and gives their paths.
std::vector<std::filesystem::path> remove_orphan_temp_dirs(const IndexContext& context,
                                                           const std::filesystem::path& index_path);

enum class Pause { go_on, stop };
using PauseCheck = std::function<Pause()>;
using RemainingTime = std::function<std::optional<std::chrono::seconds>()>;

struct CopyContext {
  std::uint64_t used_bytes = 0;
  std::uint64_t write_cap = 0;  // bytes per second
  std::chrono::milliseconds chunk_pause{500};
  RemainingTime remaining;
  PauseCheck pause_check;
};

struct CopyDone {
  std::uint64_t chunks = 0;
  std::chrono::milliseconds paused{0};
};
struct CopyNoTime {
  std::chrono::seconds estimate{0};
  std::chrono::seconds remaining{0};
};
struct CopyStopped {
  std::uint64_t done = 0;
  std::uint64_t all = 0;
};
struct CopyFailed {
  std::string message;
};

using CopyOutcome = std::variant<CopyDone, CopyNoTime, CopyStopped, CopyFailed>;

CopyOutcome compact(const IndexContext& context, const std::filesystem::path& index_path,
                    const std::filesystem::path& copy_path, const CopyContext& copy);

// 1234567 as "1 234 567".
std::string grouped(std::uint64_t value);

}  // namespace qel_techlog_server::indexer::compact_copy
