/*
 * Moves the client's database, its side files and the log folder from the old application data
 * folder to the current one by renaming them, and tells what came of it as a value. The old
 * database file decides whether there is anything to do, and a database already in the new folder
 * stops the move before anything is touched. The move therefore has to run before anything creates
 * a database or a log folder in the new place. Reporting is a separate step that takes the
 * outcome, so the move itself logs nothing.
 */
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "qel_observability/file.hpp"
#include "qel_platform/known_folders.hpp"

namespace qel_observability {
namespace {

namespace fs = std::filesystem;

// The database with its side files first, the log folder last.
constexpr std::array<std::string_view, 5> kEntries{"qel.db", "qel.db-journal", "qel.db-wal", "qel.db-shm", "logs"};

// Files and folders both count, since the log folder is asked about in the same way as the
// database. An error while asking reads as absent and does not throw.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Stricter than `present`: a folder that happens to be named qel.db must not start a move. The
// status follows links, so a link to a file counts as one.
bool is_present_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

LegacyMoveOutcome migrate_legacy_data_dir() {
  using O = LegacyMoveOutcome;
  const auto base = qel_platform::local_app_data();
  if (!base) return {O::NothingToDo{}};
  const fs::path legacy = *base / "1C-Qel";
  const fs::path current = *base / "com.qel.desktop";

  // The database alone is the sign of old data: a legacy folder holding just logs is left as it
  // is.
  if (!is_present_file(legacy / "qel.db")) return {O::NothingToDo{}};
  // Neither database can be preferred here, so both paths go back to the caller and nothing is
  // renamed.
  if (present(current / "qel.db")) return {O::BothExist{legacy / "qel.db", current / "qel.db"}};

  std::error_code ec;
  // A rename does not create the folder it moves into. A folder that is already there is no error.
  fs::create_directories(current, ec);
  if (ec) return {O::Failed{fmt::format("не удалось создать {}: {}", current.string(), ec.message())}};

  std::uint64_t moved = 0;
  for (const auto name : kEntries) {
    const fs::path from = legacy / name;
    const fs::path to = current / name;
    // Side files come and go with the database's state, so a missing one is normal. An entry
    // already at the target is kept, because a rename could replace it.
    if (!present(from) || present(to)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      return {O::Failed{
          fmt::format("не удалось перенести {} в {}: {}", from.string(), to.string(), ec.message())}};
    }
    // Counts entries, not files: a database and a log folder with twenty files in it give 2.
    ++moved;
  }
  // Succeeds only once the legacy folder is empty.
  fs::remove(legacy, ec);
  // The error of removing the old folder is not looked at: a folder kept by other files does not
  // make the move a failure.
  return {O::Moved{moved}};
}

// Picks the message by the type the outcome holds. NothingToDo matches no branch, so an ordinary
// start writes nothing.
void log_legacy_move_outcome(const LegacyMoveOutcome& outcome) {
  constexpr std::string_view target = "qel::data_dir";
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, LegacyMoveOutcome::Moved>) {
          info(target, "moved client data from the legacy app data dir", {{"entries", o.entries}});
        } else if constexpr (std::is_same_v<T, LegacyMoveOutcome::BothExist>) {
          warn(target,
               "client database exists in BOTH the legacy and the current app data dir; the legacy one is left "
               "untouched — move it over manually if the profile went missing",
               {{"legacy_db", o.legacy_db.string()}, {"new_db", o.new_db.string()}});
        } else if constexpr (std::is_same_v<T, LegacyMoveOutcome::Failed>) {
          warn(target, "failed to move client data from the legacy app data dir; continuing with the new one",
               {{"reason", o.reason}});
        }
      },
      outcome.value);
}

}  // namespace qel_observability
