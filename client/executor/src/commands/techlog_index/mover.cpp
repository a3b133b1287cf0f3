/*
 * Copies, renames and deletes the index's files, opening them exclusively where another process
 * might still use them. A move runs through copy_with_side_files, which holds the sources that
 * exist and copies each under a temporary name. The returned entries then go either to discard,
 * or, once take_final_names has renamed the copies, to remove_old. remove_temporaries and
 * remove_abandoned need no entries: they find the files again by name, so the names on disk are
 * the state that outlasts a call. remove_file deletes an index in place, and remove_recreated
 * watches the old place after a move.
 */
#include "commands/techlog_index/mover.hpp"

#include <fmt/format.h>

#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index::mover {
namespace {

namespace fs = std::filesystem;
namespace files = qel_platform::files;
namespace log = qel_observability;
namespace index_files = qel_platform::index_files;

constexpr std::string_view kTarget = "qel::ipc";

// Both codes mean nothing lies at the path; the second comes up when a parent in the path is
// itself a file. delete_file and check_recreated count either as already gone.
bool missing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory; }

std::uint64_t size_or_zero(const Path& path) {
  std::error_code error;
  // On failure file_size returns the largest value of its type, so the error has to be checked
  // before the number enters a sum or comparison. A result of 0 does not tell an empty file from a
  // missing or unreadable one.
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A failure other than a missing file; success and not-found give none.
std::optional<std::error_code> delete_file(const Path& path) {
  const auto removed = files::remove_file(path);
  if (removed || missing(removed.error())) return std::nullopt;
  return removed.error();
}

void close_all(CopiedFiles& copies) {
  for (auto& copy : copies) (void)copy.old_file.close();
}

Path temporary_of(const Path& path) { return index_files::side_path(path, index_files::kMoving); }

// Looks at the entry itself without following links, so a link to a regular file gives false, as
// do a missing path and a failed lookup.
bool regular(const Path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The copy of one pair under its temporary name, which it keeps until the
// profile names the new place; gone again on failure.
std::expected<void, std::string> copy_one(CopiedFile& entry, const CopyFunction& copy) {
  const Path temporary = temporary_of(entry.new_path);
  // A copy an interrupted move left would block the create-new open.
  if (fs::symlink_status(temporary).type() == fs::file_type::regular) (void)files::remove_file(temporary);
  // Every failure below goes through here: a partial copy left under this name would look to
  // take_final_names like a finished one.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    (void)files::remove_file(temporary);
    return std::unexpected(std::move(text));
  };
  const auto copied = copy(entry.old_file, temporary);
  if (!copied) return fail(copied.error().message());
  const auto size = entry.old_file.size();
  if (!size) return fail(size.error().message());
  // A copy can end early without an error, so the count is compared with the source's size: 4096
  // bytes copied out of 8192 fails here. The source must stand at its start when the copy begins,
  // since only the rest of it is copied.
  if (*copied != *size) return fail(fmt::format("скопировано {} байт из {}", *copied, *size));
  log::info(kTarget, "techlog index: file copied", {{"from", path_text(entry.old_path)}, {"to", path_text(temporary)}});
  return {};
}

}  // namespace

std::optional<CommandRefusal> refuse_foreign_index(const Path& index) {
  const auto name = index.filename().native();
  // The comparison is case-sensitive and comes before any look at the disk, so data.DUCKDB is
  // refused even when nothing lies there.
  if (!name.ends_with(".duckdb")) {
    return CommandRefusal{"not_an_index", "путь индекса в профиле не кончается на .duckdb — такой файл программа не трогает"};
  }
  std::error_code error;
  const auto status = fs::symlink_status(index, error);
  // No file at the path is acceptable. A lookup that fails for another reason gives the type none,
  // which the next check refuses.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::regular) {
    return CommandRefusal{"not_an_index", "по пути индекса лежит не обычный файл (папка или ссылка) — программа его не трогает"};
  }
  // A size of 0 skips the header check, so a file created but not yet written passes; from one
  // byte on, the header is required.
  if (size_or_zero(index) != 0 && !index_files::has_duckdb_header(index)) {
    return CommandRefusal{"not_an_index", "по пути индекса лежит файл не DuckDB — программа его не трогает"};
  }
  return std::nullopt;
}

std::uint64_t index_size(const Path& index) { return size_or_zero(index) + size_or_zero(index_files::side_path(index, index_files::kWal)); }

HoldCheck is_held(const Path& path, const Pacing& pacing) {
  const auto started = pacing.clock->steady_now();
  for (;;) {
    // The open comes before the clock check, so at least one attempt is made. If opens fail
    // instantly, tries fall at 0, 0.25, 0.5 s and so on up to 15 s, about 61 in all.
    auto opened = ExclusiveFile::open(path);
    if (opened) return Open{std::move(*opened)};
    if (missing(opened.error())) return Absent{};
    // Waiting helps only against another process's hold, so other errors return at once.
    if (!files::is_held_error(opened.error())) return Io{opened.error()};
    if (pacing.clock->steady_now() - started >= kHoldWait) {
      log::warn(kTarget, "techlog index: file still held by another process", {{"path", path_text(path)}});
      return Held{};
    }
    pacing.sleep(kHoldRetry);
  }
}

CopyFunction copy_to_new_file() {
  // Reads through the handle that is already open, not by path, so the source's hold is not given
  // up for the copy.
  return [](ExclusiveFile& source, const Path& target) { return source.copy_rest_to_new(target); };
}

std::expected<CopiedFiles, CopyError> copy_with_side_files(const Path& old_index, const Path& new_index,
                                                           const CopyFunction& copy, const Pacing& pacing) {
  CopiedFiles copies;
  // The sources are all held before the first byte is copied, so a refusal in this loop has only
  // holds to release and no copies to delete. Each file has its own wait, so three slow ones can
  // take close to 45 s together.
  for (const std::string_view suffix : kMovedSuffixes) {
    const Path source = index_files::side_path(old_index, suffix);
    const Path target = index_files::side_path(new_index, suffix);
    std::error_code error;
    // Only the final name is checked here; a temporary left from earlier is cleared by copy_one.
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found && !error) {
      close_all(copies);
      return std::unexpected(CopyError{CopyError::Kind::TargetExists, target, {}});
    }
    auto hold = is_held(source, pacing);
    if (std::holds_alternative<Held>(hold)) {
      close_all(copies);
      return std::unexpected(CopyError{CopyError::Kind::Held, {}, {}});
    }
    if (const auto* io = std::get_if<Io>(&hold)) {
      close_all(copies);
      return std::unexpected(CopyError{CopyError::Kind::Io, {}, io->error.message()});
    }
    // An absent source is simply left out. Without a journal the result holds the other files, and
    // with no files at all it is empty but still a success.
    if (auto* open = std::get_if<Open>(&hold)) copies.push_back({source, target, std::move(open->file)});
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (auto done = copy_one(copies[i], copy); !done) {
      // copy_one has already dealt with the temporary of entry i, so only the ones before it are
      // removed: a failure at i = 2 removes copies 0 and 1. Their paths are moved out of copies
      // here, which afterwards serves only for closing.
      remove_copy(CopiedFiles(std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.begin() + static_cast<std::ptrdiff_t>(i))));
      close_all(copies);
      return std::unexpected(CopyError{CopyError::Kind::Io, {}, done.error()});
    }
  }
  // The copies must reach the disk before the profile names the new place.
  if (!copies.empty()) (void)files::sync_folder(new_index.parent_path());
  return copies;
}

void remove_copy(const CopiedFiles& copies) {
  for (const auto& copy : copies) {
    const Path temporary = temporary_of(copy.new_path);
    if (const auto failure = delete_file(temporary)) {
      log::warn(kTarget, "techlog index: copy not removed after refusal", {{"path", path_text(temporary)}, {"error", failure->message()}});
    }
  }
}

std::optional<std::string> take_final_names(const Path& new_index) {
  bool renamed = false;
  for (const std::string_view suffix : kMovedSuffixes) {
    const Path target = index_files::side_path(new_index, suffix);
    const Path temporary = temporary_of(target);
    // Skipping names without a temporary lets a second call go on where a failed one stopped: if
    // the index was renamed and the journal was not, the next call begins with the journal.
    if (!regular(temporary)) continue;
    if (auto done = files::replace_file(temporary, target); !done) {
      log::warn(kTarget, "techlog index: copy not renamed", {{"path", path_text(temporary)}, {"error", done.error().message()}});
      return done.error().message();
    }
    renamed = true;
    log::info(kTarget, "techlog index: copy renamed", {{"path", path_text(target)}});
  }
  if (renamed) (void)files::sync_folder(new_index.parent_path());
  return std::nullopt;
}

void remove_temporaries(const Path& new_index) {
  for (const std::string_view suffix : kMovedSuffixes) {
    const Path temporary = temporary_of(index_files::side_path(new_index, suffix));
    // Only temporary names are looked at, so a copy that already took its final name stays.
    if (!regular(temporary)) continue;
    if (const auto failure = delete_file(temporary)) {
      log::warn(kTarget, "techlog index: copy not removed after refusal", {{"path", path_text(temporary)}, {"error", failure->message()}});
    }
  }
}

std::vector<Path> remove_abandoned(const Path& old_index) {
  std::vector<Path> left;
  for (auto it = kMovedSuffixes.rbegin(); it != kMovedSuffixes.rend(); ++it) {
    const Path path = index_files::side_path(old_index, *it);
    if (!regular(path)) continue;
    // A file that is not an index in the index's name is not ours.
    if (it->empty() && size_or_zero(path) != 0 && !index_files::has_duckdb_header(path)) continue;
    if (const auto failure = delete_file(path)) {
      log::warn(kTarget, "techlog index: old file not removed", {{"path", path_text(path)}, {"error", failure->message()}});
      // Only failed deletions are returned; entries skipped above, such as a link or a foreign
      // file, do not appear in the result.
      left.push_back(path);
    }
  }
  return left;
}

void discard(CopiedFiles copies) {
  // The temporaries go while the old files are still held; the old files themselves are only
  // closed, not deleted.
  remove_copy(copies);
  close_all(copies);
}

std::vector<Path> remove_old(CopiedFiles copies) {
  std::vector<Path> order;
  // Every hold is released before the first deletion, and the paths are kept in reverse order for
  // the loop below.
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    (void)it->old_file.close();
    order.push_back(it->old_path);
  }
  std::vector<Path> left;
  for (const auto& path : order) {
    const auto removed = files::remove_file(path);
    if (removed) {
      log::debug(kTarget, "techlog index: old file removed", {{"path", path_text(path)}});
      continue;
    }
    log::warn(kTarget, "techlog index: old file not removed", {{"path", path_text(path)}, {"error", removed.error().message()}});
    // A failed deletion does not stop the remaining ones.
    left.push_back(path);
  }
  return left;
}

std::expected<std::vector<Path>, RemovalError> remove_file(const Path& index, const Pacing& pacing) {
  auto refused = [](const HoldCheck& hold) -> std::optional<RemovalError> {
    if (std::holds_alternative<Held>(hold)) return RemovalError{RemovalError::Kind::Held, {}};
    if (const auto* io = std::get_if<Io>(&hold)) return RemovalError{RemovalError::Kind::Io, io->error.message()};
    return std::nullopt;
  };
  auto held_index = is_held(index, pacing);
  if (auto error = refused(held_index)) return std::unexpected(*error);
  const Path wal = index_files::side_path(index, index_files::kWal);
  // Both files are held before either is deleted, so a refusal up to this point leaves index and
  // journal as they were. An absent file is no refusal; its deletion is skipped below.
  auto held_wal = is_held(wal, pacing);
  if (auto error = refused(held_wal)) return std::unexpected(*error);
  // The journal goes first: a journal left without its index would be
  // replayed into the next new index.
  bool wal_removed = false;
  if (auto* open = std::get_if<Open>(&held_wal)) {
    (void)open->file.close();
    if (const auto failure = delete_file(wal)) return std::unexpected(RemovalError{RemovalError::Kind::Io, failure->message()});
    wal_removed = true;
  }
  if (auto* open = std::get_if<Open>(&held_index)) {
    (void)open->file.close();
    if (const auto failure = delete_file(index)) {
      // Tells the caller whether the index still has its journal: once that is deleted, changes
      // recorded only there are gone even though the index file stayed.
      const auto kind = wal_removed ? RemovalError::Kind::WalRemovedIndexKept : RemovalError::Kind::Io;
      return std::unexpected(RemovalError{kind, failure->message()});
    }
  }
  log::info(kTarget, "techlog index: file removed", {{"path", path_text(index)}});
  return remove_leftovers(index);
}

std::vector<Path> remove_leftovers(const Path& index) {
  std::vector<Path> paths;
  for (const auto suffix : kLeftoverSuffixes) paths.push_back(index_files::side_path(index, suffix));
  // The server's spill folders carry a unique tail after ".tmp.".
  const auto spill_prefix = index.filename().native() + std::string(index_files::kSpillFolderInfix);
  std::error_code listing;
  // Paths are gathered first and deleted afterwards, because it is unspecified whether an iterator
  // still shows entries removed during the listing. If the folder cannot be listed, the fixed
  // names gathered above are still tried.
  for (fs::directory_iterator it(index.parent_path(), listing), end; !listing && it != end; it.increment(listing)) {
    if (it->path().filename().native().starts_with(spill_prefix)) paths.push_back(it->path());
  }
  std::vector<Path> left;
  for (const auto& path : paths) {
    std::error_code error;
    // Links are not followed: a link is itself deleted, and only a real folder is removed with its
    // contents.
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) continue;
    if (status.type() == fs::file_type::directory) {
      fs::remove_all(path, error);
    } else if (const auto failure = delete_file(path)) {
      error = *failure;
    }
    if (!error) continue;
    log::warn(kTarget, "techlog index: leftover not removed", {{"path", path_text(path)}, {"error", error.message()}});
    left.push_back(path);
  }
  return left;
}

bool check_recreated(const Path& path) {
  const auto removed = files::remove_file(path);
  if (removed) {
    log::warn(kTarget, "techlog index: file recreated at the old place after the move, removed", {{"path", path_text(path)}});
    return true;
  }
  // A file that was not there counts as gone, so false means the deletion itself failed and the
  // caller should try again.
  return missing(removed.error());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<void> remove_recreated(Path old_index, WatchTiming timing, std::shared_ptr<qel_exec_proto::Timer> timer,
                                              Permit permit) {
  // The local holds the permit until the coroutine ends, whichever co_return ends it.
  const Permit kept = std::move(permit);
  co_await timer->sleep_for(timing.first_wait);
  // The limit counts from the end of the first wait. With the default timing, checks fall at about
  // 20, 22, 24 s and so on, and the watch gives up at about 140 s.
  const auto started = timer->now();
  const Path wal = index_files::side_path(old_index, index_files::kWal);
  for (;;) {
    std::vector<Path> stayed;
    for (const auto& path : {old_index, wal}) {
      // Only files a reader can have made; a link, a folder or a foreign
      // file in the index's name is not ours.
      if (fs::symlink_status(path).type() != fs::file_type::regular) continue;
      if (path == old_index && size_or_zero(path) != 0 && !index_files::has_duckdb_header(path)) continue;
      if (!check_recreated(path)) stayed.push_back(path);
    }
    // One round with nothing left to delete ends the watch, including a first round that found no
    // file. Entries skipped above do not prolong it.
    if (stayed.empty()) co_return;
    if (timer->now() - started >= timing.limit) {
      log::warn(kTarget, "techlog index: recreated old file still held, left in place", {{"path", path_text(stayed.front())}});
      co_return;
    }
    co_await timer->sleep_for(timing.interval);
  }
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::techlog_index::mover
