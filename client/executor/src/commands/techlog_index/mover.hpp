// The file work on the technological-log index from outside its server:
// the exclusive hold of a file, the copy of the index with its journal and
// clear floor under temporary names, and the removal of copies, old files,
// the index itself and the server's working files. Everything here blocks
// but the watch of the old place after a move.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/techlog_index/gate.hpp"
#include "commands/techlog_index/location.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_platform/exclusive_file.hpp"

namespace qel_executor::commands::techlog_index::mover {

using Path = std::filesystem::path;
using qel_platform::files::ExclusiveFile;
using Pacing = ::qel_executor::collector::update::Pacing;

inline constexpr std::chrono::seconds kHoldWait{15};
// The files a move carries: the index, its journal, its clear floor.
inline constexpr std::array<std::string_view, 3> kMovedSuffixes = {std::string_view(), qel_platform::index_files::kWal,
                                                                   qel_platform::index_files::kFloor};
inline constexpr std::chrono::milliseconds kHoldRetry{250};

// Clear and move touch only a DuckDB file named *.duckdb that is neither a
// folder nor a link; the refusal otherwise.
std::optional<CommandRefusal> refuse_foreign_index(const Path& index);

// Index file plus journal; what is missing or unreadable counts 0.
std::uint64_t index_size(const Path& index);

struct Absent {};
struct Open {
  ExclusiveFile file;
};
struct Held {};
struct Io {
  std::error_code error;
};
using HoldCheck = std::variant<Absent, Open, Held, Io>;

// Opens the file for this program alone, trying again while another
// process holds it, for up to 15 s.
HoldCheck is_held(const Path& path, const Pacing& pacing);

struct CopiedFile {
  Path old_path;
  Path new_path;
  ExclusiveFile old_file;  // held until the old file is deleted or the copy discarded
};
using CopiedFiles = std::vector<CopiedFile>;

struct CopyError {
  enum class Kind { TargetExists, Held, Io };
  Kind kind = Kind::Io;
  Path target;       // TargetExists
  std::string text;  // Io
};

// Copies the rest of an open file into a new one; the bytes copied.
using CopyFunction = std::function<std::expected<std::uint64_t, std::error_code>(ExclusiveFile&, const Path&)>;
CopyFunction copy_to_new_file();

// Index, journal and clear floor, each copied under its ".moving" name,
// which it keeps until the profile names the new place: until then no
// second usable index exists. The old files stay held.
std::expected<CopiedFiles, CopyError> copy_with_side_files(const Path& old_index, const Path& new_index,
                                                           const CopyFunction& copy, const Pacing& pacing);
// Deletes the temporary copies of the entries; failures are logged.
void remove_copy(const CopiedFiles& copies);
// The copies at the new place take their final names; the error's text
// when a rename failed (the copies left keep their temporary names).
std::optional<std::string> take_final_names(const Path& new_index);
// Deletes the temporary copies at that place, of a move that did not switch.
void remove_temporaries(const Path& new_index);
// Deletes the old place's files a switched move left, floor first; the
// paths that stayed.
std::vector<Path> remove_abandoned(const Path& old_index);
// remove_copy over all of them, then the old files are let go.
void discard(CopiedFiles copies);
// Lets the old files go and deletes them, floor first; the paths left.
std::vector<Path> remove_old(CopiedFiles copies);

struct RemovalError {
  enum class Kind { Held, WalRemovedIndexKept, Io };
  Kind kind = Kind::Io;
  std::string text;
};
// The index file and its journal, then the working files; the working
// files that stayed, or the error when the index itself stayed.
std::expected<std::vector<Path>, RemovalError> remove_file(const Path& index, const Pacing& pacing);
// The server's working files beside the index; those that stayed.
std::vector<Path> remove_leftovers(const Path& index);

// Deletes a file a reader recreated; true when it is gone afterwards.
bool check_recreated(const Path& path);

struct WatchTiming {
  std::chrono::nanoseconds first_wait{std::chrono::seconds(20)};
  std::chrono::nanoseconds limit{std::chrono::seconds(120)};
  std::chrono::nanoseconds interval{std::chrono::seconds(2)};
};
// Watches the old place after a move, keeping the permit until it ends.
boost::asio::awaitable<void> remove_recreated(Path old_index, WatchTiming timing, std::shared_ptr<qel_exec_proto::Timer> timer,
                                              Permit permit);

}  // namespace qel_executor::commands::techlog_index::mover
