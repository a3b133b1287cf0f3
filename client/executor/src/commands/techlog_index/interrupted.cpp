/*
 * Keeps a two-path record of a running move in the profile's extra data and uses it later to
 * finish or undo a move that was cut off. A move calls record_move before it copies;
 * settle_interrupted_move reads what is left, compares it with the index path the profile names
 * now, and cleans up the files on one side or the other. Settling erases the record only after its
 * file work succeeded, so a failed attempt can be repeated. Each access to the profile takes the
 * database lock for itself and releases it before the file work.
 */
#include "commands/techlog_index/interrupted.hpp"

#include "commands/collector_blocking.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_observability/log.hpp"

// g++ 12 reports Asio's coroutine frames as freed by a mismatched delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::techlog_index::interrupted {
namespace {

namespace asio = boost::asio;
namespace db = qel_exec_core::db;
namespace log = qel_observability;
using Path = std::filesystem::path;

constexpr std::string_view kRecordKey = "index_move";

struct Record {
  Path from;
  Path to;
};

// One routine both writes and clears the key: an empty record stands for clearing it. The lock is
// held from the load to the write, so the row that is changed is the one just read.
asio::awaitable<Refusable<void>> write_record(const TechlogIndexContext& context, std::optional<Value> record) {
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  auto row = db::profile::load_profile(lock.connection());
  if (row && !*row) co_return std::unexpected(CommandRefusal{"no_profile", std::string(kNoProfileText)});
  std::optional<db::ClientDbError> failure;
  if (!row) {
    failure = row.error();
  } else if (auto written = db::profile::set_extra_key(lock.connection(), *context.stamp.clock, **row, kRecordKey, record);
             !written) {
    failure = written.error();
  }
  if (!failure) co_return Refusable<void>{};
  log::warn(kIpcTarget, "move_techlog_index: move record not written", {{"error", db::to_string(*failure)}});
  co_return std::unexpected(
      CommandRefusal{"write_failed", "профиль не записался — индекс остался на прежнем месте, подробности в журнале программы"});
}

asio::awaitable<std::optional<Record>> read_record(const TechlogIndexContext& context) {
  auto locking = context.db->lock();
  auto lock = co_await std::move(locking);
  auto row = db::profile::load_profile(lock.connection());
  // An unreadable profile, a missing row and a malformed record all count as no record, so
  // settling then leaves the files alone.
  if (!row || !*row || !(*row)->extra.is_object()) co_return std::nullopt;
  const auto found = (*row)->extra.find(std::string(kRecordKey));
  if (found == (*row)->extra.end() || !found->is_object()) co_return std::nullopt;
  const Value* from = member(*found, "from");
  const Value* to = member(*found, "to");
  if (from == nullptr || to == nullptr || !from->is_string() || !to->is_string()) co_return std::nullopt;
  co_return Record{Path(from->get<std::string>()), Path(to->get<std::string>())};
}

}  // namespace

asio::awaitable<Refusable<void>> record_move(const TechlogIndexContext& context, const Path& from, const Path& to) {
  auto writing = write_record(context, Value{{"from", path_text(from)}, {"to", path_text(to)}});
  co_return co_await std::move(writing);
}

asio::awaitable<void> forget_move(const TechlogIndexContext& context) {
  auto writing = write_record(context, std::nullopt);
  co_await std::move(writing);
}

asio::awaitable<void> settle_interrupted_move(const TechlogIndexContext& context) {
  auto reading = read_record(context);
  const auto record = co_await std::move(reading);
  if (!record) co_return;
  auto finding = index_path(*context.db, context.place);
  const auto current = co_await std::move(finding);
  // If the current place cannot be told, neither side may be deleted, so the record stays for a
  // later attempt.
  if (!current) co_return;
  const bool switched = path_key(*current, context.place.rules) == path_key(record->to, context.place.rules);
  const bool same = path_key(record->from, context.place.rules) == path_key(record->to, context.place.rules);
  auto work = collector::run_blocking(context.blocking, [record = *record, switched, same] {
    if (!switched) {
      mover::remove_temporaries(record.to);
      return true;
    }
    // With both places equal, removing the old files would hit the very index in use.
    if (!same) (void)mover::remove_abandoned(record.from);
    // take_final_names yields something on failure, so its negation means that the copies have
    // their names.
    return !mover::take_final_names(record.to);
  });
  const auto done = co_await std::move(work);
  // A copy that kept its temporary name is tried again next time.
  if (!done || !*done) co_return;
  log::info(kIpcTarget, "move_techlog_index: interrupted move settled",
            {{"from", path_text(record->from)}, {"to", path_text(record->to)}, {"switched", switched}});
  auto forgetting = forget_move(context);
  co_await std::move(forgetting);
}

}  // namespace qel_executor::commands::techlog_index::interrupted

#pragma GCC diagnostic pop
