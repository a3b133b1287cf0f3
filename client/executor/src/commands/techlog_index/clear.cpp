// qel/profile.clear_techlog_index: deletes the index with its journal and
// working files while its servers and the collector service are kept away,
// and leaves a clear mark and floor so that the hours before stay out.
#include <mutex>

#include "commands/collector_blocking.hpp"
#include "commands/techlog_index/commands.hpp"
#include "commands/techlog_index/interrupted.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/files.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace files = qel_platform::files;
namespace index_clear = qel_exec_history::ops_history::index_clear;
namespace index_files = qel_platform::index_files;
using Path = std::filesystem::path;

constexpr std::string_view kServer = "1c-techlog";
constexpr std::uint64_t kClearHoldSecs = 600;

// What a successful clearing still has to report. readers_moved starts as true because without a
// metrics store there are no readers to move, while floor_written has to be earned.
struct ClearOutcome {
  Path path;
  std::vector<Path> leftovers;
  std::int64_t cleared_at = 0;
  bool readers_moved = true;
  bool floor_written = false;
};

// A partial success keeps cleared true and uses code and detail for warnings, so a client must not
// take a non-null code for a refusal.
Value reply_of(const Refusable<ClearOutcome>& result) {
  if (!result) {
    return Value{{"cleared", false}, {"code", result.error().code}, {"detail", result.error().message}, {"path", nullptr}, {"cleared_at", nullptr}};
  }
  std::vector<std::pair<std::string, std::string>> warnings;
  if (!result->readers_moved) {
    warnings.emplace_back("readers_not_moved",
                          "служебные отметки истории не обновились: прежний размер индекса виден до следующего круга, "
                          "подробности в журнале программы");
  }
  if (!result->floor_written) {
    warnings.emplace_back("floor_not_written",
                          "граница очистки не записалась: запрос из разговора может снова занести в индекс старые часы "
                          "журнала, подробности в журнале программы");
  }
  if (!result->leftovers.empty()) {
    warnings.emplace_back("leftovers_not_removed",
                          "рядом остался служебный файл — удалите его вручную: " + path_text(result->leftovers.front()));
  }
  Value reply{{"cleared", true}, {"code", nullptr}, {"detail", nullptr}, {"path", path_text(result->path)}, {"cleared_at", result->cleared_at}};
  if (!warnings.empty()) {
    std::string detail = "индекс очищен, но ";
    for (std::size_t i = 0; i < warnings.size(); ++i) detail += (i == 0 ? "" : "; ") + warnings[i].second;
    // The first warning supplies the code while detail joins them all, so the order of the checks
    // above sets their priority. A missing floor plus a leftover file gives floor_not_written with
    // both texts.
    reply["code"] = warnings.front().first;
    reply["detail"] = detail;
  }
  return reply;
}

// Has its own case for a removed .wal with the index kept, since the user must learn that the
// latest records are lost although the index remains.
CommandRefusal removal_refusal(const mover::RemovalError& error) {
  switch (error.kind) {
    case mover::RemovalError::Kind::Held:
      return {"busy", "файл индекса занят другим процессом — попробуйте через минуту"};
    case mover::RemovalError::Kind::WalRemovedIndexKept:
      log::warn(kIpcTarget, "clear_techlog_index: wal removed, index file not removed", {{"error", error.text}});
      return {"remove_failed",
              "файл индекса не удалился, а его журнал .wal уже удалён: индекс на месте, но последние записи из него пропали — " +
                  error.text};
    case mover::RemovalError::Kind::Io:
      break;
  }
  log::warn(kIpcTarget, "clear_techlog_index: index file not removed", {{"error", error.text}});
  return {"remove_failed", "файл индекса не удалился, индекс остался на месте: " + error.text};
}

// Returns a flag instead of an error because a missing floor does not stop the clearing; it ends
// as a warning in the reply.
bool write_floor(const Path& index, std::int64_t clear_hour) {
  const auto text = qel_exec_core::format_local_time(clear_hour);
  if (!text) {
    log::warn(kIpcTarget, "clear_techlog_index: clear hour has no local time; floor not written", {{"at", clear_hour}});
    return false;
  }
  const Path floor = index_files::side_path(index, index_files::kFloor);
  // The text is first written under this side name, so a failure midway never leaves a
  // half-written floor. A stale file of that name is removed next, as exclusive creation would
  // fail on it.
  const Path temporary = index_files::side_path(floor, index_files::kMoving);
  (void)files::remove_file(temporary);
  // Called on the spot, so that each failing step can return its error to the shared cleanup and
  // log lines below.
  auto written = [&]() -> std::expected<void, std::error_code> {
    // The server finds the floor when it builds the index there anew.
    std::error_code made;
    std::filesystem::create_directories(floor.parent_path(), made);
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the directory already exists.
    if (made) return std::unexpected(made);
    auto file = files::create_exclusive(temporary);
    if (!file) return std::unexpected(file.error());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    if (auto put = file->write_all({bytes, text->size()}); !put) return put;
    // The data is synced and the file closed before the rename, so the floor's name is not given
    // to content that failed to reach the disk.
    if (auto synced = file->sync(); !synced) return synced;
    if (auto closed = file->close(); !closed) return closed;
    return files::replace_file(temporary, floor);
  }();
  if (written) return true;
  (void)files::remove_file(temporary);
  log::warn(kIpcTarget, "clear_techlog_index: floor not written; a call from the chat may index old hours again",
            {{"path", path_text(floor)}, {"error", written.error().message()}});
  return false;
}

// Undoes write_floor when the index could not be removed; otherwise the floor would go on shutting
// old hours out of an index that was kept. A failure is only logged, since the request is being
// refused anyway.
void remove_floor(const Path& index, bool written) {
  if (!written) return;
  const Path floor = index_files::side_path(index, index_files::kFloor);
  if (auto removed = files::remove_file(floor); !removed) {
    log::warn(kIpcTarget, "clear_techlog_index: floor of a kept index not removed; remove it by hand",
              {{"path", path_text(floor)}, {"error", removed.error().message()}});
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// run calls clear, which guards the work and stops the service, and clear calls clear_files for
// the changes themselves. These coroutines read context through this, so the body must outlive
// them.
struct ClearBody {
  ContextHandle context;

  // The marks and files, once the service is away.
  asio::awaitable<Refusable<ClearOutcome>> clear_files(const Path& path, std::int64_t clear_hour) const {
    auto* shared = context->metrics.get();
    std::optional<std::string> previous;
    if (shared != nullptr) {
      // Each lock on the store ends with its block, before the next co_await. A coroutine may
      // resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(shared->mutex);
      auto written = index_clear::write_cleared_at(shared->store, clear_hour);
      if (!written) {
        log::warn(kIpcTarget, "clear_techlog_index: clear mark not written", {{"error", to_string(written.error())}});
        co_return std::unexpected(
            CommandRefusal{"write_failed", "отметка очистки не записалась — индекс не тронут, подробности в журнале программы"});
      }
      // Kept so that a failed removal can put the earlier mark back.
      previous = std::move(*written);
    }
    // write_floor runs inside this initializer, so the floor is in place before the removal
    // begins.
    ClearOutcome outcome{.path = path, .cleared_at = clear_hour, .floor_written = write_floor(path, clear_hour)};
    // The removal goes to the blocking runner so that it does not hold up the coroutine's
    // executor. The lambda owns copies of path and pacing and does not depend on this frame.
    auto work = collector::run_blocking(context->blocking, [path, pacing = context->pacing] { return mover::remove_file(path, pacing); });
    const auto done = co_await std::move(work);
    // Two layers of failure are folded into one: if the blocking job itself failed, its error is
    // treated as an Io removal error and takes the same undo path.
    const auto removed = done ? *done : std::unexpected(mover::RemovalError{mover::RemovalError::Kind::Io, done.error()});
    if (!removed) {
      if (shared != nullptr) {
        std::lock_guard lock(shared->mutex);
        if (auto restored = index_clear::restore_cleared_at(shared->store, previous); !restored) {
          log::warn(kIpcTarget, "clear_techlog_index: clear mark not restored after refusal", {{"error", to_string(restored.error())}});
        }
      }
      remove_floor(path, outcome.floor_written);
      co_return std::unexpected(removal_refusal(removed.error()));
    }
    outcome.leftovers = *removed;
    if (shared != nullptr) {
      std::lock_guard lock(shared->mutex);
      // The index is already gone here, so a failure is not rolled back; it only clears the flag
      // that reply_of turns into a warning.
      if (auto moved = index_clear::clear(shared->store, clear_hour); !moved) {
        outcome.readers_moved = false;
        log::warn(kIpcTarget, "clear_techlog_index: readers not moved; they skip the hours before the clear mark themselves",
                  {{"error", to_string(moved.error())}});
      }
    }
    context->registry->remove_server_all_scopes(kServer);
    co_return outcome;
  }

  asio::awaitable<Refusable<ClearOutcome>> clear(const Envelope& request, std::int64_t now) const {
    const auto parsed = payload_records::decode<payload_records::ClearIndexRequest>(request.payload);
    if (!parsed) co_return std::unexpected(CommandRefusal{"invalid_request", std::string(payload_records::kClearRefusal)});
    if (!parsed->confirm) co_return std::unexpected(CommandRefusal{"not_confirmed", std::string(payload_records::kNotConfirmed)});
    // One move or clearing at a time: a second request is refused at once instead of waiting. The
    // permit is a local of this coroutine, so it is held through the final resume.
    const auto permit = context->gate->try_take();
    if (!permit) co_return std::unexpected(CommandRefusal{"busy", "идёт перенос или очистка индекса — дождитесь конца"});
    // Settled before the path is looked up, so that index_path sees the state after an interrupted
    // move has been dealt with.
    auto settling = interrupted::settle_interrupted_move(*context);
    co_await std::move(settling);
    auto finding = index_path(*context->db, context->place);
    const auto path = co_await std::move(finding);
    if (!path) co_return std::unexpected(path.error());
    // Checked before any server is removed or the service is stopped, so a refusal here disturbs
    // neither.
    if (auto foreign = mover::refuse_foreign_index(*path)) co_return std::unexpected(*foreign);
    // Integer division cuts the time down to the full hour: 7265 becomes 7200. The same value goes
    // into the mark, the floor and cleared_at in the reply.
    const std::int64_t clear_hour = now / 3600 * 3600;
    context->registry->remove_server_all_scopes(kServer);
    auto stopping = context->service->stop(kClearHoldSecs, ::qel_executor::collector::update::StopHolder::Clear);
    const auto stopped = co_await std::move(stopping);
    // A refused stop leaves the mark, the floor and the index files untouched.
    if (!stopped) co_return std::unexpected(stopped.error());
    // The stop request is in force from here: the servers go again, as a
    // round may have started one in between.
    context->registry->remove_server_all_scopes(kServer);
    auto clearing = clear_files(*path, clear_hour);
    // The result is not examined until the service has been resumed, so a refused clearing also
    // brings the collector back.
    auto result = co_await std::move(clearing);
    auto resuming = context->service->resume(*stopped);
    co_await std::move(resuming);
    co_return result;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = context->stamp.clock->steady_now();
    // The wall clock is read once, before any waiting, so a request that arrives at 7199 clears up
    // to 3600 even if the work runs past 7200. The duration uses the steady clock, which clock
    // adjustments do not affect.
    const auto now = unix_now(*context);
    auto clearing = clear(request, now);
    const auto result = co_await std::move(clearing);
    const log::Field trace{"trace_id", request.trace_id.to_string()};
    const log::Field duration{"duration_ms", whole_ms(context->stamp.clock->steady_now() - started)};
    if (result) {
      log::info(kIpcTarget, "profile.clear_techlog_index: индекс очищен",
                {trace, {"path", path_text(result->path)}, {"cleared_at", result->cleared_at}, {"left", result->leftovers.size()},
                 {"readers_moved", result->readers_moved}, duration});
    } else {
      log::warn(kIpcTarget, "profile.clear_techlog_index: отказ", {trace, {"code", result.error().code}, duration});
    }
    co_return context->stamp.result(request, reply_of(result));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> clear_handler(ContextHandle context) {
  return make_handler(ClearBody{std::move(context)});
}

}  // namespace qel_executor::commands::techlog_index
