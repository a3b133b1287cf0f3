// qel/profile.move_techlog_index: copies the index with its journal and
// clear floor into the chosen folder while the old files are held, points
// the profile at the copy, deletes the old files and watches the old place
// for a reader that recreates them.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/collector_blocking.hpp"
#include "commands/techlog_index/commands.hpp"
#include "commands/techlog_index/interrupted.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace index_files = qel_platform::index_files;
using Path = std::filesystem::path;

constexpr std::string_view kMoveServer = "1c-techlog";
// The service is held away for this base plus one second per kBytesPerHoldSec of index: 10 GiB
// gives 2048 + 600 = 2648 seconds.
constexpr std::uint64_t kHoldBaseSecs = 600;
constexpr std::uint64_t kBytesPerHoldSec = 5'242'880;

// The result of a move that succeeded. Files in left are old ones that could not be deleted; they
// do not make the move a failure.
struct Moved {
  Path path;
  std::vector<Path> left;
};

const CommandRefusal kInvalidRequest{"invalid_request", "запрос не того вида: нужна строка path"};

// An object with a text `path` (other members ignored), or [path].
Refusable<std::string> read_folder_text(const Value& payload) {
  const Value* path = nullptr;
  if (payload.is_object()) {
    path = member(payload, "path");
  } else if (payload.is_array() && payload.size() == 1) {
    path = &payload[0];
  }
  if (path == nullptr || !path->is_string()) return std::unexpected(kInvalidRequest);
  return path->get<std::string>();
}

// Held and TargetExists are answers the user can act on and are not logged here; an Io error
// leaves the switch to be logged with its text.
CommandRefusal copy_refusal(const mover::CopyError& error) {
  switch (error.kind) {
    case mover::CopyError::Kind::Held:
      return {"busy", "файл индекса занят другим процессом — попробуйте через минуту"};
    case mover::CopyError::Kind::TargetExists:
      return {"target_exists", "в выбранной папке уже есть файл " + path_text(error.target)};
    case mover::CopyError::Kind::Io:
      break;
  }
  log::warn(kIpcTarget, "move_techlog_index: copy failed", {{"error", error.text}});
  return {"copy_failed", "индекс не скопировался, он остался на прежнем месте: " + error.text};
}

Value reply_of(const Refusable<Moved>& result) {
  if (!result) return Value{{"updated", false}, {"code", result.error().code}, {"detail", result.error().message}, {"path", nullptr}};
  // From here on the move counts as done, so updated stays true even when old files remain; the
  // code old_not_removed then asks for their removal, and the detail names the first of them.
  Value reply{{"updated", true}, {"code", nullptr}, {"detail", nullptr}, {"path", path_text(result->path)}};
  if (!result->left.empty()) {
    reply["code"] = "old_not_removed";
    reply["detail"] = "индекс перенесён, но старый файл удалить не вышло — удалите его вручную: " + path_text(result->left.front());
  }
  return reply;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct MoveBody {
  ContextHandle context;

  // Loads the row and changes its index_db_path under one lock. Both a failed load and a failed
  // write end in write_failed with the cause in the log; a missing row is told apart as
  // no_profile.
  asio::awaitable<Refusable<void>> write_profile(const Path& new_index) const {
    auto locking = context->db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    std::optional<db::ClientDbError> failure;
    if (!row) {
      failure = row.error();
    } else if (!*row) {
      co_return std::unexpected(CommandRefusal{"no_profile", std::string(kNoProfileText)});
    } else if (auto written = db::profile::set_extra_key(lock.connection(), *context->stamp.clock, **row, "index_db_path",
                                                         Value(path_text(new_index)));
               written) {
      log::info("qel_exec_core::profile_mcp", "profile techlog index path written", {{"tenant_id", written->tenant_id}});
      co_return Refusable<void>{};
    } else {
      failure = written.error();
    }
    log::warn(kIpcTarget, "move_techlog_index: profile write failed", {{"error", db::to_string(*failure)}});
    co_return std::unexpected(
        CommandRefusal{"write_failed", "профиль не записался — индекс остался на прежнем месте, подробности в журнале программы"});
  }

  // From the copy to the deletion of the old files, with the service away.
  asio::awaitable<Refusable<Moved>> move_files(const Path& current, const Path& target) const {
    // Without the record a cut-off copy could not be settled later, so the copy does not start
    // unless the record was written.
    auto recording = interrupted::record_move(*context, current, target);
    if (auto recorded = co_await std::move(recording); !recorded) co_return std::unexpected(recorded.error());
    auto copying = copy_files(current, target);
    auto moved = co_await std::move(copying);
    // A rename that failed leaves the record: the next start finishes it.
    if (!moved || moved->renamed) {
      auto forgetting = interrupted::forget_move(*context);
      co_await std::move(forgetting);
    }
    if (!moved) co_return std::unexpected(moved.error());
    // A server started during the copy may still point at the old place, so its entry is dropped
    // again now that the profile names the new one.
    context->registry->remove_server_all_scopes(kMoveServer);
    co_return Moved{target, std::move(moved->left)};
  }

  // left comes from deleting the old files; renamed tells whether the copies got their final
  // names, and move_files keeps the record when it is false.
  struct Copied {
    std::vector<Path> left;
    bool renamed = false;
  };

  // The copies keep their temporary names until the profile names them and
  // the old files are gone, so no two usable indexes exist at any moment.
  asio::awaitable<Refusable<Copied>> copy_files(const Path& current, const Path& target) const {
    auto work = collector::run_blocking(context->blocking, [current, target, copy = context->copy_to_new_file, pacing = context->pacing] {
      return mover::copy_with_side_files(current, target, copy, pacing);
    });
    auto done = co_await std::move(work);
    // There are two layers of failure: the outer one means the blocking work itself broke off, the
    // inner one that the copy was refused or failed.
    if (!done) co_return std::unexpected(CommandRefusal{"copy_failed", "копия прервалась: " + done.error()});
    if (!*done) co_return std::unexpected(copy_refusal(done->error()));
    auto copies = std::move(**done);
    // The profile write divides the steps. Before it the old index is the valid one, so a failure
    // here discards the copies; after it the new place counts, and only then may the old files be
    // deleted and the copies renamed.
    auto writing = write_profile(target);
    const auto written = co_await std::move(writing);
    if (!written) {
      mover::discard(std::move(copies));
      co_return std::unexpected(written.error());
    }
    Copied copied{mover::remove_old(std::move(copies))};
    copied.renamed = !mover::take_final_names(target);
    co_return copied;
  }

  // Bad requests are refused before the permit is asked for, and lack of space before the folder
  // is made or the service stopped. The permit lives in the caller, so an early return leaves it
  // for run to give back.
  asio::awaitable<Refusable<Moved>> move(const Envelope& request, std::optional<Permit>& permit) const {
    const auto text = read_folder_text(request.payload);
    if (!text) co_return std::unexpected(text.error());
    const auto folder = check_folder(*text, context->place.rules);
    if (!folder) co_return std::unexpected(folder.error());
    auto taken = context->gate->try_take();
    if (!taken) co_return std::unexpected(CommandRefusal{"busy", "перенос индекса уже идёт — дождитесь его конца"});
    permit.emplace(std::move(*taken));
    // Leftovers of an earlier move are settled before the current place is read, and under the
    // permit, so no second move works on the same files meanwhile.
    auto settling = interrupted::settle_interrupted_move(*context);
    co_await std::move(settling);
    auto finding = index_path(*context->db, context->place);
    const auto current = co_await std::move(finding);
    if (!current) co_return std::unexpected(current.error());
    const Path target = Path(*folder) / std::string(index_files::kIndexName);
    // Moving to the place where the index already lies succeeds at once; going on would have the
    // copy meet the index itself as its target.
    if (path_key(*current, context->place.rules) == path_key(target, context->place.rules)) co_return Moved{target, {}};
    if (auto foreign = mover::refuse_foreign_index(*current)) co_return std::unexpected(*foreign);
    const std::uint64_t size = mover::index_size(*current);
    // The folder may not exist yet. An unknown volume becomes nullopt, which check_free_space
    // refuses as space_unknown.
    const auto space = context->volume_space(Path(*folder));
    if (auto refused = check_free_space(space ? std::optional(space->free_bytes) : std::nullopt, size)) co_return std::unexpected(*refused);
    std::error_code created;
    std::filesystem::create_directories(Path(*folder), created);
    if (created) {
      log::warn(kIpcTarget, "move_techlog_index: folder not created", {{"error", created.message()}});
      co_return std::unexpected(invalid_path_refusal("папку не создать: " + created.message()));
    }
    context->registry->remove_server_all_scopes(kMoveServer);
    auto stopping = context->service->stop(size / kBytesPerHoldSec + kHoldBaseSecs, ::qel_executor::collector::update::StopHolder::Move);
    const auto stopped = co_await std::move(stopping);
    if (!stopped) co_return std::unexpected(stopped.error());
    // A round may have started a server before the stop request was in force.
    context->registry->remove_server_all_scopes(kMoveServer);
    auto moving = move_files(*current, target);
    auto result = co_await std::move(moving);
    // The service is resumed before the result is looked at, so a refused move brings it back as
    // well.
    auto resuming = context->service->resume(*stopped);
    co_await std::move(resuming);
    // The watch runs detached, so the reply does not wait for it. Moving the permit out leaves an
    // empty one here, whose destruction does not open the gate; until the watch ends, another move
    // is answered with busy.
    if (result) {
      // The watch keeps the permit until it ends.
      asio::co_spawn(co_await asio::this_coro::executor,
                     mover::remove_recreated(*current, context->watch, context->timer, std::move(*permit)), asio::detached);
      permit.reset();
    }
    co_return result;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = context->stamp.clock->steady_now();
    std::optional<Permit> permit;
    auto moving = move(request, permit);
    const auto result = co_await std::move(moving);
    // Gives the permit back before the reply, so a client that tries again after a refusal is not
    // met by its own finished request. Once the watch has taken the permit, this does nothing.
    permit.reset();
    const log::Field trace{"trace_id", request.trace_id.to_string()};
    const log::Field duration{"duration_ms", whole_ms(context->stamp.clock->steady_now() - started)};
    if (result) {
      log::info(kIpcTarget, "profile.move_techlog_index: индекс на новом месте",
                {trace, {"path", path_text(result->path)}, {"old_left", result->left.size()}, duration});
    } else {
      log::warn(kIpcTarget, "profile.move_techlog_index: отказ", {trace, {"code", result.error().code}, duration});
    }
    co_return context->stamp.result(request, reply_of(result));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> move_handler(ContextHandle context) {
  return make_handler(MoveBody{std::move(context)});
}

}  // namespace qel_executor::commands::techlog_index
