// qel/profile.techlog_index_status: where the index lies, its size and
// depth, the room on its volume, the clear mark and the compaction.
#include <cmath>
#include <mutex>

#include "commands/techlog_index/commands.hpp"
#include "qel_exec_history/collector/history_config.hpp"
#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace ops = qel_exec_history::ops_history;
namespace compact = ops::compact_request;

constexpr std::int64_t kDaySecs = 86'400;

template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

// The window reads the stage as `state`.
Value compaction_to_json(const std::optional<compact::CompactStatus>& view) {
  if (!view) return nullptr;
  // The same value goes out under both keys, so a change to one has to be made to the other.
  return Value{{"stage", view->stage},
               {"state", view->stage},
               {"reason", or_null(view->reason)},
               {"freed_bytes", or_null(view->freed_bytes)},
               {"at", view->at}};
}

Value failed_status(const CommandRefusal& refusal) {
  Value reply{{"ok", false}, {"code", refusal.code}, {"detail", refusal.message}};
  // Sets to null each data field that a successful reply carries, so both replies have the same
  // keys. A field added to the reply in status belongs in this list too.
  for (const auto* key : {"path", "file_bytes", "used_bytes", "oldest_hour", "depth_days", "max_bytes", "measured_at",
                          "volume_free_bytes", "volume_total_bytes", "techlog_history_depth_days", "cleared_at",
                          "compaction", "heavy_window"}) {
    reply[key] = nullptr;
  }
  return reply;
}

// A report holding none of its sizes counts as no report.
std::optional<ops::StoredReport> useful(std::optional<ops::StoredReport> stored) {
  if (!stored) return std::nullopt;
  const auto& r = stored->report;
  // Dropping the report also drops its time, so measured_at becomes null together with the sizes.
  if (!r.file_bytes && !r.used_bytes && !r.oldest_hour && !r.max_bytes) return std::nullopt;
  return stored;
}

// Each field is filled on its own. An empty one means either that nothing was stored or that the
// read failed, and only the log tells the two apart.
struct Marks {
  std::optional<ops::StoredReport> report;
  std::optional<std::int64_t> cleared_at;
  std::optional<compact::CompactStatus> compaction;
};

// An optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  // At most one sign is removed, so "+-5" fails the digit check below, and a lone "-" fails as
  // empty.
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Digits are added with their sign, not negated at the end: "-120" runs through -1, -12, -120.
    // This way the smallest 64-bit value, whose positive counterpart does not fit, still parses.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

Marks read_marks(::qel_executor::collector::update::SharedStore& shared, std::int64_t now) {
  Marks marks;
  // One lock covers the three reads, so other users of this mutex cannot change the store between
  // them. The function is not a coroutine, so the lock is not held across a suspension.
  std::lock_guard lock(shared.mutex);
  if (auto report = ops::index_report::read(shared.store); report) {
    marks.report = useful(std::move(*report));
  } else {
    log::warn(kIpcTarget, "techlog_index_status: index report not read", {{"error", to_string(report.error())}});
  }
  if (auto mark = shared.store.meta_get(ops::index_clear::kClearedAt); mark) {
    // The outer result says the read worked, the inner one that a mark exists. A mark that is not
    // a plain number leaves the field empty without a warning.
    if (*mark) marks.cleared_at = signed_decimal(**mark);
  } else {
    log::warn(kIpcTarget, "techlog_index_status: clear mark not read", {{"error", to_string(mark.error())}});
  }
  if (auto view = compact::read_state(shared.store, now); view) {
    marks.compaction = std::move(*view);
  } else {
    log::warn(kIpcTarget, "techlog_index_status: compaction state not read", {{"error", to_string(view.error())}});
  }
  return marks;
}

Value depth_days(std::int64_t now, const std::optional<std::int64_t>& oldest) {
  if (!oldest) return nullptr;
  // An oldest hour later than now gives 0 instead of a negative depth.
  const std::int64_t d = std::max<std::int64_t>(now - *oldest, 0);
  // Rounds to one decimal by scaling: 100000 s is 1.157 days, times 10 is 11.57, rounded 12, so
  // the reply says 1.2.
  return std::round(static_cast<double>(d) / kDaySecs * 10) / 10;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct StatusBody {
  ContextHandle context;

  asio::awaitable<Value> status(std::int64_t now) const {
    auto finding = index_path(*context->db, context->place);
    const auto path = co_await std::move(finding);
    if (!path) co_return failed_status(path.error());
    Marks marks;
    // Without a metrics store the marks stay empty; the reply is still ok, with null in the fields
    // that come from them.
    if (context->metrics) marks = read_marks(*context->metrics, now);
    // A bare file name has no folder to ask about, so both volume fields become null.
    const auto volume = path->has_parent_path() ? context->volume_space(path->parent_path()) : std::nullopt;
    const ops::IndexReport report = marks.report ? marks.report->report : ops::IndexReport{};
    // Both configurations are default-constructed here, so the heavy window and history depth in
    // the reply are the built-in defaults.
    const qel_exec_history::collector::OpsHistoryConfig ops_config;
    const qel_exec_history::collector::TechlogHistoryConfig techlog_config;
    // file_bytes is measured now, while used_bytes, oldest_hour and max_bytes come from the stored
    // report and are as old as measured_at says. The configured depth is cut to whole days by
    // integer division: 129600 s gives 1.
    co_return Value{
        {"ok", true},
        {"code", nullptr},
        {"detail", nullptr},
        {"path", path_text(*path)},
        {"file_bytes", mover::index_size(*path)},
        {"used_bytes", or_null(report.used_bytes)},
        {"oldest_hour", or_null(report.oldest_hour)},
        {"depth_days", depth_days(now, report.oldest_hour)},
        {"max_bytes", or_null(report.max_bytes)},
        {"measured_at", marks.report ? Value(marks.report->at) : Value(nullptr)},
        {"volume_free_bytes", volume ? Value(volume->free_bytes) : Value(nullptr)},
        {"volume_total_bytes", volume ? Value(volume->total_bytes) : Value(nullptr)},
        {"techlog_history_depth_days",
         std::chrono::duration_cast<std::chrono::seconds>(techlog_config.backfill_depth).count() / kDaySecs},
        {"cleared_at", or_null(marks.cleared_at)},
        {"compaction", compaction_to_json(marks.compaction)},
        {"heavy_window", ops::window_to_json(ops_config.heavy_window)},
    };
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // The steady clock times the request, so a change of the system time does not distort the
    // duration; the wall time in now is used for the index's depth and the compaction state.
    const auto started = context->stamp.clock->steady_now();
    const auto now = unix_now(*context);
    // A refusal comes back as an ordinary reply with ok set to false, so it is logged and stamped
    // in the same way as a success.
    Value reply = co_await status(now);
    log::info(kIpcTarget, "profile.techlog_index_status answered",
              {{"trace_id", request.trace_id.to_string()},
               {"ok", reply["ok"].get<bool>()},
               {"code", reply["code"].is_string() ? reply["code"].get<std::string>() : std::string("null")},
               {"duration_ms", whole_ms(context->stamp.clock->steady_now() - started)}});
    // The reply is moved away here, so the log line that reads its fields has to come first.
    co_return context->stamp.result(request, std::move(reply));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> status_handler(ContextHandle context) {
  return make_handler(StatusBody{std::move(context)});
}

}  // namespace qel_executor::commands::techlog_index
