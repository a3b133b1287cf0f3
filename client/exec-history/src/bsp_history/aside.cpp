/*
 * Decides what to do with an export file that could not be used, and moves it into the aside
 * folder once waiting has no more point. check_file acts on what a read found in the file,
 * retry_or_aside on a read that failed, and both end in set_aside, which does the move and logs
 * it. The two return counters for one file, ready to be added to a round's total. The state they
 * share with later rounds is the count of failed reads per path in ReaderState.
 */
#include <fmt/format.h>

#include "qel_exec_history/bsp_history/reader.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::bsp_history::reader {

namespace log = qel_observability;

namespace {

constexpr std::string_view kTarget = "qel::bsp_history";

std::int64_t whole_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Keeps the file name, so clean_aside still recognises the file by its name later. If the folder
// cannot be made or the rename fails, the error is returned and the file stays where it was. An
// older file of the same name in the folder is replaced.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& dir,
                                                                 const files::ExportFile& file,
                                                                 std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const auto aside = dir / files::kAsideDir;
  std::filesystem::create_directories(aside, ec);
  if (ec) return std::unexpected(ec);
  const auto target = aside / file.name;
  std::filesystem::rename(file.path, target, ec);
  if (ec) return std::unexpected(ec);
  // The thirty days of the clean-up run from the moment it was set aside.
  std::filesystem::last_write_time(target, std::chrono::file_clock::from_sys(now), ec);
  // The move is already done, so this error is not returned. The file then keeps its earlier write
  // time, and clean_aside may delete it sooner.
  if (ec) log::debug(kTarget, "bsp history: aside file time not refreshed", {{"file", file.name}, {"error", ec.message()}});
  return target;
}

}  // namespace

// Returns true only if the file was moved. The repeated flag changes nothing but the log level of
// a failure, so a file that cannot be moved does not raise an error every round.
bool set_aside(std::string_view infobase, const std::filesystem::path& dir, const files::ExportFile& file,
               bool repeated, std::chrono::system_clock::time_point now) {
  const auto moved = move_aside(dir, file, now);
  if (moved) {
    log::warn(kTarget, "bsp history: export file set aside",
              {{"infobase", infobase}, {"file", file.name}, {"moved_to", moved->string()}});
    return true;
  }
  const std::initializer_list<log::Field> fields = {{"infobase", infobase}, {"file", file.name}, {"error", moved.error().message()}};
  if (repeated) {
    log::debug(kTarget, "bsp history: export file not set aside again", fields);
  } else {
    log::error(kTarget, "bsp history: export file not set aside", fields);
  }
  return false;
}

BspRoundCounters check_file(const ReaderState& state, std::string_view infobase, const std::filesystem::path& dir,
                            const files::ExportFile& file, const ExportReadOutcome& outcome,
                            std::chrono::system_clock::time_point now) {
  BspRoundCounters tally;
  // A failed move leaves set_aside at 0, so the counter tells of files moved, not of attempts.
  auto aside = [&] { tally.set_aside = set_aside(infobase, dir, file, false, now) ? 1 : 0; };
  if (const auto* large = std::get_if<TooLarge>(&outcome)) {
    log::error(kTarget, "bsp history: export file too large, not read",
               {{"infobase", infobase}, {"file", file.name}, {"bytes", large->bytes}, {"limit", state.max_file_bytes}});
    aside();
  } else if (const auto* cut = std::get_if<Truncated>(&outcome)) {
    const std::initializer_list<log::Field> fields = {{"infobase", infobase},
                                                      {"file", file.name},
                                                      {"reason", cut->reason},
                                                      {"unchanged_for_s", whole_seconds(cut->unchanged_for)}};
    // With a wait of 600 s, a file unchanged for 599 s is left in place and counted as waiting; at
    // exactly 600 s it is moved.
    if (cut->unchanged_for < state.truncated_wait) {
      log::info(kTarget, "bsp history: export file truncated, BSP may still write it; waiting", fields);
      tally.waiting = 1;
    } else {
      log::warn(kTarget, "bsp history: export file truncated and not changing, set aside", fields);
      aside();
    }
  } else if (const auto* broken = std::get_if<Broken>(&outcome)) {
    log::error(kTarget, "bsp history: export file broken, set aside",
               {{"infobase", infobase}, {"file", file.name}, {"error", to_string(broken->error)}});
    aside();
  }
  return tally;
}

BspRoundCounters retry_or_aside(ReaderState& state, std::string_view infobase, const std::filesystem::path& dir,
                                const files::ExportFile& file, const ReadFailure& failure,
                                std::chrono::system_clock::time_point now) {
  BspRoundCounters tally;
  std::uint32_t& count = state.not_read[file.path];
  // Must be taken before the increment. With a limit of 3, the third failure finds 2 here, so
  // again is false and the move is logged as a warning. If that move fails, the fourth failure
  // finds 3 and is logged at debug level.
  const bool again = count >= kReadsBeforeAside;
  ++count;
  if (count < kReadsBeforeAside) {
    log::warn(kTarget, "bsp history: export file not read; retrying next round",
              {{"infobase", infobase}, {"file", file.name}, {"error", failure.text}, {"attempts", count}});
    tally.failed = 1;
    return tally;
  }
  const std::initializer_list<log::Field> fields = {{"infobase", infobase}, {"file", file.name}, {"attempts", count}};
  if (again) {
    log::debug(kTarget, "bsp history: export file still not read, set aside again", fields);
  } else {
    log::warn(kTarget, "bsp history: export file not read for too long, set aside", fields);
  }
  if (set_aside(infobase, dir, file, again, now)) {
    // The count is dropped only after a successful move, so a new file at the same path gets its
    // full number of tries. After a failed move it stays, and the next failed read tries the move
    // again at once.
    state.not_read.erase(file.path);
    tally.set_aside = 1;
  }
  return tally;
}

}  // namespace qel_exec_history::bsp_history::reader
