/*
 * Decides whether an index file holds enough dead space to be rewritten, runs the rewrite and
 * turns the result into log lines and outcome codes. A run measures the file, takes a decision,
 * checks the free room and the absence of a log, clears leftovers, has the copy built and moves it
 * over the index. Empty marker files beside the index hold the pauses between attempts: only their
 * modification time counts, so a pause outlives the process. Callers may also take a decision
 * alone, without running it.
 */
#include "indexer/compaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "indexer/side_files.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer::compaction {
namespace {

using side_files::side_file_path;

constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

// Compares by subtraction, since a + b itself could wrap. A sum that is too large sticks at the
// maximum, so an oversized need reads as no room instead of as a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

// |now - written| < pause; a missing or unreadable marker is not recent.
bool recent(const IndexContext& context, const std::filesystem::path& marker, std::chrono::seconds pause) {
  auto written = qel_platform::files::modified_time(marker);
  if (!written) return false;
  const auto now = context.clock->now();
  // Taking the distance in both directions copes with a clock that was set back. With a one-hour
  // pause, a marker dated ten minutes ahead still holds, while one dated a day ahead does not
  // block compaction until that day comes.
  const auto age = now > *written ? now - *written : *written - now;
  return age < pause;
}

// Called once the sizes already justify a rewrite. The first recent marker decides, in the order
// failed, stopped, done. An explicit request overrides only the pause after a success; it still
// waits out a failure or a stop.
Decision after_markers(const IndexContext& context, const std::filesystem::path& index_path,
                       const CompactionPolicy& policy, Compact compact) {
  if (recent(context, side_file_path(index_path, ".compact-failed"), policy.failure_pause)) return FailedRecently{};
  if (recent(context, side_file_path(index_path, ".compact-stopped"), policy.stop_pause)) return StoppedRecently{};
  if (!policy.requested && recent(context, side_file_path(index_path, ".compact-done"), policy.done_pause)) {
    return DoneRecently{};
  }
  return compact;
}

std::string space_failure(const format::stream::IoError& error) {
  return fmt::format("свободное место тома: {}", error.text);
}

// Rounds down, so log lines can show slightly less than the real size.
std::uint64_t in_mib(std::uint64_t bytes) { return bytes / mib; }

// Gives no line for NotNeeded, or for Compact, whose result is reported after the run. Pauses
// print in whole units: 5400 s shows as 1 h.
std::optional<std::string> decision_line(const std::filesystem::path& index_path, const Decision& decision,
                                         const CompactionPolicy& policy) {
  const auto path = index_path.string();
  if (const auto* small = std::get_if<GainSmall>(&decision)) {
    return fmt::format(
        "index file {} is bloated ({} MiB file, {} MiB used), but the gain is small: compaction needs the file over "
        "twice the used and over {} MiB extra; compaction skipped",
        path, in_mib(small->file), in_mib(small->used), in_mib(small->required_gain));
  }
  if (std::holds_alternative<DoneRecently>(decision)) {
    return fmt::format("index file {} is bloated, but the last compaction was less than {} h ago; compaction skipped",
                       path, policy.done_pause.count() / 3600);
  }
  if (std::holds_alternative<FailedRecently>(decision)) {
    return fmt::format(
        "index file {} is bloated, but the last compaction failed less than {} h ago; compaction skipped", path,
        policy.failure_pause.count() / 3600);
  }
  if (std::holds_alternative<StoppedRecently>(decision)) {
    return fmt::format(
        "index file {} is bloated, but the last compaction was stopped less than {} min ago; compaction skipped", path,
        policy.stop_pause.count() / 60);
  }
  return std::nullopt;
}

// Used once the copy or the replacement has failed. Earlier checks in run_compaction() return
// RunFailed directly and leave no marker, so those can be retried at once.
struct FailedRun {
  const std::filesystem::path& index_path;

  // The copy is removed and the failure pause starts.
  RunOutcome operator()(std::string message) const {
    // The cleanup result is dropped so that the original failure stays in the message; the next
    // run that gets to copying cleans again and stops if it cannot.
    static_cast<void>(compact_copy::clean_compaction_leftovers(index_path));
    if (auto marked = touch_marker(side_file_path(index_path, ".compact-failed")); !marked) {
      message += fmt::format("; отметка паузы не записана: {}", marked.error());
    }
    return RunFailed{std::move(message)};
  }
};

// The index is replaced before any marker changes. Marking first would let a failed replacement
// pass for a finished compaction and hold back the next attempt.
RunOutcome replace_index(const std::filesystem::path& index_path, const std::filesystem::path& copy_path,
                         const Compact& compact, const compact_copy::CopyDone& done, std::uint64_t before) {
  if (auto replaced = qel_platform::files::replace_file(copy_path, index_path); !replaced) {
    return FailedRun{index_path}(fmt::format("подмена файла: {}", replaced.error().message()));
  }
  // Neither pause was running when this compaction was approved, or after_markers() would have
  // declined it, so a marker that cannot be removed here is ignored.
  for (const auto* suffix : {".compact-failed", ".compact-stopped"}) {
    static_cast<void>(qel_platform::files::remove_file(side_file_path(index_path, suffix)));
  }
  // The new index is already in place, so a failed marker travels inside RunDone as a warning
  // instead of turning the run into a failure.
  auto done_marker = touch_marker(side_file_path(index_path, ".compact-done"));
  auto after = file_length(index_path);
  if (!after) return RunFailed{after.error()};
  return RunDone{
      compact.space_trigger, compact.free_bytes, std::move(done_marker), done.chunks, done.paused, before, *after};
}

}  // namespace

// Fields not set here, such as the pauses, keep the defaults of CompactionPolicy.
CompactionPolicy round_policy(std::uint64_t max_bytes, std::optional<std::uint64_t> min_free_bytes, bool requested,
                              const CompactionSizes& sizes) {
  CompactionPolicy policy;
  // The trigger is twice the required free space: a minimum of 10 GiB starts acting below 20 GiB.
  // Values whose double would overflow become the maximum.
  if (min_free_bytes) policy.space_trigger = *min_free_bytes > u64_max / 2 ? u64_max : 2 * *min_free_bytes;
  policy.requested_minimum = sizes.requested_minimum;
  policy.minimum_gain = sizes.minimum_gain;
  policy.size_limit = max_bytes;
  policy.copy_reserve = sizes.copy_reserve;
  policy.write_cap = sizes.write_cap;
  policy.requested = requested;
  return policy;
}

// Weighs live bytes against file length in three steps: a large gain qualifies by itself, an
// explicit request needs only a gain of a third, and so does a volume short of space. Sizes that
// qualify still go through after_markers(). An error comes back only when the free space cannot be
// read.
std::expected<Decision, std::string> compaction_decision(const CompactionEnv& env,
                                                         const std::filesystem::path& index_path,
                                                         std::uint64_t file_bytes, std::uint64_t used_bytes,
                                                         const CompactionPolicy& policy) {
  const auto file = file_bytes;
  const auto used = used_bytes;
  // Used bytes above the file length count as no gain, where a plain subtraction would wrap to a
  // huge one.
  const std::uint64_t gain = file_bytes > used_bytes ? file_bytes - used_bytes : 0;
  // Takes 30 percent of the size limit, or minimum_gain if that is larger. Dividing first keeps
  // the product in range and drops the remainder: a limit of 1050 gives 10 * 30 = 300.
  const std::uint64_t required_gain = std::max(policy.minimum_gain, policy.size_limit / 100 * 30);
  // 3 x used beyond 64 bits counts as no gain of a third.
  const bool gains_third = used <= u64_max / 3 && (file > u64_max / 2 || 3 * used < 2 * file);
  // Tests 2 * used < file without a product that could overflow. For a file of 900, used 400
  // passes (400 < 500) and used 500 does not (500 < 400), though 500 still gains a third, as 1500
  // < 1800.
  const bool under_half = used < file && used < file - used;

  if (under_half && gain > required_gain) return after_markers(env.index, index_path, policy, Compact{});
  // A request lowers the bar to a third for files above the requested minimum. Below a third the
  // answer is NotNeeded, and free space is not consulted.
  if (policy.requested && file_bytes > policy.requested_minimum) {
    if (gains_third) return after_markers(env.index, index_path, policy, Compact{});
    return NotNeeded{};
  }
  if (file_bytes <= policy.requested_minimum || !gains_third) return NotNeeded{};
  // Free space is queried only here, when it can change the answer. The amount found goes into
  // Compact so that the report can name it as the reason.
  if (policy.space_trigger) {
    auto space = env.space(side_files::index_dir(index_path));
    if (!space) return std::unexpected(space_failure(space.error()));
    if (space->free_bytes < *policy.space_trigger) {
      return after_markers(env.index, index_path, policy, Compact{true, space->free_bytes});
    }
  }
  // Reached when at least a third is dead space but neither the size rule nor the space rule
  // applies; this is the unrequested case that gets a log line.
  return GainSmall{file_bytes, used_bytes, required_gain};
}

// Checks that change nothing on disk come first, so a declined run or one without room leaves even
// old leftovers untouched. The index itself stays as it is until replace_index().
RunOutcome run_compaction(const CompactionEnv& env, const std::filesystem::path& index_path, std::uint64_t used_bytes,
                          const CompactionPolicy& policy, const compact_copy::RemainingTime& remaining,
                          const compact_copy::PauseCheck& pause_check) {
  auto before = file_length(index_path);
  if (!before) return RunFailed{before.error()};
  auto decision = compaction_decision(env, index_path, *before, used_bytes, policy);
  if (!decision) return RunFailed{decision.error()};
  const auto* compact = std::get_if<Compact>(&*decision);
  if (!compact) return RunDeclined{*decision};

  // Room for the live data plus a quarter and the reserve: 4000 MiB used with a 500 MiB reserve
  // needs 5500 MiB.
  const auto needed = saturating_add(saturating_add(used_bytes, used_bytes / 4), policy.copy_reserve);
  auto space = env.space(side_files::index_dir(index_path));
  if (!space) return RunFailed{space_failure(space.error())};
  if (space->free_bytes < needed) return RunNoRoom{needed, space->free_bytes};

  std::error_code ec;
  // A log beside the index may hold changes that the main file lacks, and after the replacement it
  // would lie next to a file it does not belong to. A failed lookup counts as a log being present.
  if (std::filesystem::exists(side_file_path(index_path, ".wal"), ec) || ec) {
    return RunFailed{"рядом с индексом лежит журнал .wal, сжатие отложено"};
  }
  // Has to precede the copy: chunks added to rows of an abandoned copy would break the event count
  // comparison.
  if (auto cleaned = compact_copy::clean_compaction_leftovers(index_path); !cleaned) return RunFailed{cleaned.error()};

  const auto copy_path = side_file_path(index_path, ".compact");
  const compact_copy::CopyContext copy{used_bytes, policy.write_cap, policy.chunk_pause, remaining, pause_check};
  auto outcome = compact_copy::compact(env.index, index_path, copy_path, copy);

  if (auto* failed = std::get_if<compact_copy::CopyFailed>(&outcome)) return FailedRun{index_path}(failed->message);
  if (auto* no_time = std::get_if<compact_copy::CopyNoTime>(&outcome)) {
    // The copy file exists by now, even though no chunk was moved. No marker is written, so a
    // later round with more time can try at once.
    static_cast<void>(compact_copy::clean_compaction_leftovers(index_path));
    return *no_time;
  }
  if (auto* stopped = std::get_if<compact_copy::CopyStopped>(&outcome)) {
    static_cast<void>(compact_copy::clean_compaction_leftovers(index_path));
    // The stop marker sets its own pause, apart from the one after a failure. If it cannot be
    // written the run is reported as failed, because the next round would not know to wait.
    if (auto marked = touch_marker(side_file_path(index_path, ".compact-stopped")); !marked) {
      return RunFailed{fmt::format("перенос остановлен на {} из {} порций; отметка паузы не записана: {}",
                                   stopped->done, stopped->all, marked.error())};
    }
    return *stopped;
  }
  // The other three outcomes have returned above, so std::get cannot throw here.
  return replace_index(index_path, copy_path, *compact, std::get<compact_copy::CopyDone>(outcome), *before);
}

std::optional<std::string> report_compaction(const std::filesystem::path& index_path, std::uint64_t /*elapsed_ms*/,
                                             const Decision& decision, const CompactionPolicy& policy) {
  return decision_line(index_path, decision, policy);
}

// A declined run reuses the text of its decision, so it may give no line at all. Other outcomes
// always give one, with WARN for failures and lack of room.
std::optional<std::string> report_compaction(const std::filesystem::path& index_path, std::uint64_t elapsed_ms,
                                             const RunOutcome& outcome, const CompactionPolicy& policy) {
  const auto path = index_path.string();
  if (const auto* declined = std::get_if<RunDeclined>(&outcome)) {
    return report_compaction(index_path, elapsed_ms, declined->decision, policy);
  }
  if (const auto* no_room = std::get_if<RunNoRoom>(&outcome)) {
    return fmt::format(
        "WARN index file {} is bloated, but the volume has {} MiB free of {} MiB needed for the copy; compaction "
        "skipped",
        path, in_mib(no_room->free), in_mib(no_room->needed));
  }
  if (const auto* no_time = std::get_if<RunNoTime>(&outcome)) {
    return fmt::format(
        "index file {} is bloated, but the copy needs about {} s and the round has {} s left; compaction not started",
        path, no_time->estimate.count(), no_time->remaining.count());
  }
  if (const auto* stopped = std::get_if<RunStopped>(&outcome)) {
    return fmt::format(
        "index file {} compaction stopped after {} ms between chunks: {} of {} chunks copied, the copy is removed and "
        "the file is left as it was (job cancelled, prune budget spent or server busy); next try in {} min",
        path, elapsed_ms, stopped->done, stopped->all, policy.stop_pause.count() / 60);
  }
  if (const auto* failed = std::get_if<RunFailed>(&outcome)) {
    return fmt::format("WARN compaction of {} failed in {} ms, the file is left as it was: {}", path, elapsed_ms,
                       failed->message);
  }
  const auto& done = std::get<RunDone>(outcome);
  auto line = fmt::format(
      "index file {} compacted in {} ms: {} -> {} MiB, {} chunks, paused {} ms, data write cap {} MiB/s", path,
      elapsed_ms, in_mib(done.before), in_mib(done.after), done.chunks, done.paused.count(), in_mib(policy.write_cap));
  if (done.space_trigger)
    line += fmt::format("; done for the space: the volume had {} MiB free", in_mib(done.free_bytes));
  if (!done.done_marker) {
    line += fmt::format("; WARN the mark of the done compaction is not written, the next round may compact again: {}",
                        done.done_marker.error());
  }
  return line;
}

// Compact has no value of its own, because its result is known only after the run.
std::optional<long_op::CompactionOutcome> compaction_value(const Decision& decision) {
  using long_op::CompactionOutcome;
  if (std::holds_alternative<NotNeeded>(decision)) return CompactionOutcome::not_needed;
  if (std::holds_alternative<GainSmall>(decision) || std::holds_alternative<DoneRecently>(decision)) {
    return CompactionOutcome::declined;
  }
  if (std::holds_alternative<FailedRecently>(decision) || std::holds_alternative<StoppedRecently>(decision)) {
    return CompactionOutcome::paused;
  }
  return std::nullopt;
}

long_op::CompactionOutcome compaction_value(const RunOutcome& outcome) {
  using long_op::CompactionOutcome;
  if (std::holds_alternative<RunDone>(outcome)) return CompactionOutcome::done;
  if (std::holds_alternative<RunNoRoom>(outcome)) return CompactionOutcome::no_room;
  if (std::holds_alternative<RunNoTime>(outcome)) return CompactionOutcome::no_time;
  if (std::holds_alternative<RunStopped>(outcome)) return CompactionOutcome::busy;
  if (const auto* declined = std::get_if<RunDeclined>(&outcome)) {
    if (auto value = compaction_value(declined->decision)) return *value;
  }
  // Covers RunFailed, and a declined run whose decision has no value, which run_compaction() does
  // not produce.
  return CompactionOutcome::failed;
}

// Empty unless the run finished and the file did not grow; an unchanged length gives 0.
std::optional<std::uint64_t> freed_bytes(const RunOutcome& outcome) {
  const auto* done = std::get_if<RunDone>(&outcome);
  if (!done || done->after > done->before) return std::nullopt;
  return done->before - done->after;
}

std::expected<std::uint64_t, std::string> file_length(const std::filesystem::path& path) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("длина {}: {}", path.string(), ec.message()));
  return length;
}

// Recreates the file instead of keeping an existing one, whose old modification time would make
// the pause look expired. Exclusive creation fails if something else appears at the path after the
// removal.
std::expected<void, std::string> touch_marker(const std::filesystem::path& path) {
  auto failure = [&](const std::error_code& ec) {
    return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  };
  if (auto removed = qel_platform::files::remove_file(path);
      !removed && removed.error() != std::errc::no_such_file_or_directory) {
    return failure(removed.error());
  }
  auto file = qel_platform::files::create_exclusive(path);
  if (!file) return failure(file.error());
  if (auto closed = file->close(); !closed) return failure(closed.error());
  return {};
}

}  // namespace qel_techlog_server::indexer::compaction
