// Whether a compaction of the index is worth doing, the run that puts a
// checked copy in place of the index, its markers and its report line.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "format/volume_space.hpp"
#include "indexer/compact_copy.hpp"
#include "indexer/context.hpp"
#include "long_op/index_stats.hpp"

namespace qel_techlog_server::indexer::compaction {

inline constexpr std::uint64_t gib = 1'073'741'824;
inline constexpr std::uint64_t mib = 1'048'576;

struct CompactionPolicy {
  std::optional<std::uint64_t> space_trigger;  // 2 x min_free_bytes, saturating
  std::chrono::seconds done_pause{86'400};
  std::chrono::seconds failure_pause{21'600};
  std::chrono::milliseconds chunk_pause{500};
  std::chrono::seconds stop_pause{3'600};
  std::uint64_t requested_minimum = gib;
  std::uint64_t minimum_gain = 3 * gib;
  std::uint64_t size_limit = 0;  // max_bytes
  std::uint64_t copy_reserve = gib;
  std::uint64_t write_cap = 32 * mib;  // bytes per second
  bool requested = false;
};

// The fixed sizes of a round's policy; tests shrink them to reach
// compaction with small files.
struct CompactionSizes {
  std::uint64_t requested_minimum = gib;
  std::uint64_t minimum_gain = 3 * gib;
  std::uint64_t copy_reserve = gib;
  std::uint64_t write_cap = 32 * mib;
};

// The round's policy for one decision.
CompactionPolicy round_policy(std::uint64_t max_bytes, std::optional<std::uint64_t> min_free_bytes, bool requested,
                              const CompactionSizes& sizes = {});

using SpaceProbe =
    std::function<std::expected<format::stream::VolumeSpace, format::stream::IoError>(const std::filesystem::path&)>;

// What compaction takes from the round: the index context (clock, sleeper,
// open files) and how the free space of a volume is measured.
struct CompactionEnv {
  const IndexContext& index;
  SpaceProbe space = format::stream::volume_space;
};

struct NotNeeded {};
struct GainSmall {
  std::uint64_t file = 0;
  std::uint64_t used = 0;
  std::uint64_t required_gain = 0;
};
struct DoneRecently {};
struct FailedRecently {};
struct StoppedRecently {};
struct Compact {
  bool space_trigger = false;
  std::uint64_t free_bytes = 0;  // measured when the space trigger chose it
};
using Decision = std::variant<NotNeeded, GainSmall, DoneRecently, FailedRecently, StoppedRecently, Compact>;

// The error is "свободное место тома: " + the I/O error.
std::expected<Decision, std::string> compaction_decision(const CompactionEnv& env,
                                                         const std::filesystem::path& index_path,
                                                         std::uint64_t file_bytes, std::uint64_t used_bytes,
                                                         const CompactionPolicy& policy);

struct RunDone {
  bool space_trigger = false;
  std::uint64_t free_bytes = 0;
  std::expected<void, std::string> done_marker;
  std::uint64_t chunks = 0;
  std::chrono::milliseconds paused{0};
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};
struct RunNoRoom {
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};
using RunNoTime = compact_copy::CopyNoTime;
using RunStopped = compact_copy::CopyStopped;
using RunFailed = compact_copy::CopyFailed;
// Asked again at the start of the run, the decision was not to compact.
struct RunDeclined {
  Decision decision;
};
using RunOutcome = std::variant<RunDone, RunNoRoom, RunNoTime, RunStopped, RunFailed, RunDeclined>;

// The caller has closed its connection to the index and reopens it after.
RunOutcome run_compaction(const CompactionEnv& env, const std::filesystem::path& index_path, std::uint64_t used_bytes,
                          const CompactionPolicy& policy, const compact_copy::RemainingTime& remaining,
                          const compact_copy::PauseCheck& pause_check);

// The report line after "qel-mcp-1c-techlog: index_techlog: ", or nothing.
std::optional<std::string> report_compaction(const std::filesystem::path& index_path, std::uint64_t elapsed_ms,
                                             const Decision& decision, const CompactionPolicy& policy);
std::optional<std::string> report_compaction(const std::filesystem::path& index_path, std::uint64_t elapsed_ms,
                                             const RunOutcome& outcome, const CompactionPolicy& policy);

// The `compaction` value of the job statistics; a decision to compact has
// none until the run ends.
std::optional<long_op::CompactionOutcome> compaction_value(const Decision& decision);
long_op::CompactionOutcome compaction_value(const RunOutcome& outcome);
// Length before less after, when the file was replaced and did not grow.
std::optional<std::uint64_t> freed_bytes(const RunOutcome& outcome);

// The error is "длина " + path + ": " + the error.
std::expected<std::uint64_t, std::string> file_length(const std::filesystem::path& path);
// Creates or empties the file; the error is path + ": " + the error.
std::expected<void, std::string> touch_marker(const std::filesystem::path& path);

}  // namespace qel_techlog_server::indexer::compaction
