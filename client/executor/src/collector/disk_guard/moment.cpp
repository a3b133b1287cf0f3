// The guard's episode moment, its mark and the forecast text.
#include <fmt/format.h>

#include <cmath>

#include "qel_base/json.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_executor/collector/disk_guard/guard.hpp"

namespace qel_executor::collector::disk_guard {
namespace {

using qel_base::json::Value;
using qel_exec_history::collector::thresholds_watch::format_value;

// The views point at string literals, so a row stays valid after the outcome it was made from is
// gone. The detail, which is run-time text, is copied.
struct OutcomeRow {
  std::string_view name;
  std::string_view state;
  std::string_view text;
  std::optional<std::int64_t> change_id;
  std::optional<std::string> detail;
};

// The one table from which the moment and the mark take their wording. The visitor has no
// catch-all overload, so a new alternative in UndoOutcome does not compile until it gets a row.
// The seven-way detail of name narrows to three states: switched_off, not_ours and
// switch_off_failed.
OutcomeRow row_of(const UndoOutcome& outcome) {
  struct Visitor {
    OutcomeRow operator()(const undo::Reverted& o) const {
      return {"reverted", "switched_off", "техжурнал выключен", o.change_id, std::nullopt};
    }
    OutcomeRow operator()(const undo::NothingOurs&) const {
      return {"nothing_ours", "not_ours", "включённого программой техжурнала нет, выключать нечего", std::nullopt, std::nullopt};
    }
    OutcomeRow operator()(const undo::NoSavedState& o) const {
      return {"no_saved_state", "switch_off_failed", "выключить техжурнал не удалось — прежней настройки нет", o.change_id,
              std::nullopt};
    }
    OutcomeRow operator()(const undo::PermissionDenied& o) const {
      return {"permission_denied", "switch_off_failed", "выключить техжурнал не удалось — нет прав", o.change_id, o.detail};
    }
    // Grouped with nothing_ours under the state not_ours, since the setting was left untouched on
    // purpose and this is not a failed switch-off.
    OutcomeRow operator()(const undo::ChangedSinceApply& o) const {
      return {"changed_since_apply", "not_ours", "настройку техжурнала меняли после программы, она не тронута", o.change_id,
              o.detail};
    }
    OutcomeRow operator()(const undo::Failed& o) const {
      return {"failed", "switch_off_failed", "выключить техжурнал не удалось", std::nullopt, o.detail};
    }
  };
  return std::visit(Visitor{}, outcome);
}

// An absent value is written as an explicit null, so the keys of the JSON objects built below stay
// the same whatever is known.
template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

// JSON has no notation for NaN or infinity, so these become null just like an absent value.
Value finite_or_null(std::optional<double> value) {
  return value && std::isfinite(*value) ? Value(*value) : Value(nullptr);
}

std::string number_text(double value) { return format_value(value, ""); }

// The checks run from the most to the least specific: a finished shrink, then an error, then an
// unknown volume. The last line is reached when same_volume is known and the other two are empty,
// so whoever reports the same volume must also fill in shrink or error.
std::string own_store_line(const OwnStoreResult& own) {
  if (own.shrink) {
    // The byte count is signed and may be negative when the files grew: 10485760 gives 10 freed,
    // while -2097152 gives -2 and is reported as growth of 2. Zero counts as freed.
    const double freed = static_cast<double>(own.shrink->disk_freed_bytes) / 1048576.0;
    if (freed >= 0) return fmt::format("Своё хранилище урезано: на диске освобождено {}", format_value(freed, "МБ"));
    return fmt::format("Своё хранилище урезано, но его файлы на диске выросли на {}: журнал базы не удалось перенести в основной файл",
                       format_value(-freed, "МБ"));
  }
  if (own.error) return fmt::format("Своё хранилище урезать не удалось: {}", *own.error);
  if (!own.same_volume) return "Не удалось определить, на том же ли томе своё хранилище, — его не урезали";
  return "Своё хранилище лежит на другом томе";
}

Value own_store_json(const OwnStoreResult& own) {
  Value shrink = nullptr;
  if (own.shrink) {
    shrink = Value{{"db_freed_bytes", own.shrink->db_freed_bytes},
                   {"disk_freed_bytes", own.shrink->disk_freed_bytes},
                   {"checkpoint_complete", own.shrink->checkpoint_complete}};
  }
  return Value{{"same_volume", or_null(own.same_volume)}, {"shrink", std::move(shrink)}, {"error", or_null(own.error)}};
}

// Starting from an explicit array keeps "paths" a list even when the snapshot has no entries.
Value usage_json(const UsageSnapshot& usage) {
  Value paths = Value::array();
  for (const auto& entry : usage.paths) {
    paths.push_back(Value{{"path", entry.path}, {"what", entry.what}, {"size_bytes", or_null(entry.size_bytes)}});
  }
  return Value{{"mountpoint", or_null(usage.mountpoint)}, {"paths", std::move(paths)}, {"error", or_null(usage.error)}};
}

}  // namespace

// The part about the hours left is added only when the verdict carries an estimate; otherwise the
// text ends after the threshold.
std::string forecast_text(const RedVerdict& verdict) {
  std::string tail;
  if (verdict.hours_to_empty) {
    tail = fmt::format("; при нынешнем росте место кончится примерно через {} ч", number_text(*verdict.hours_to_empty));
  }
  return fmt::format("на томе техжурнала осталось {} при пороге {}{}", format_value(verdict.free_mb, "МБ"),
                     format_value(verdict.alarm_mb, "МБ"), tail);
}

// Returning a view is sound although the row is a temporary, because the name is a literal.
std::string_view outcome_name(const UndoOutcome& outcome) { return row_of(outcome).name; }

// Turns one episode into a history record. The message has a forecast line, a line on the own
// store and, if the outcome has a detail, that detail on a further line. The title carries the
// outcome's short text, and all the figures go into the details JSON.
Moment build_moment(std::int64_t ts, bool is_service, const RedVerdict& verdict, const OwnStoreResult& own,
                    const UndoOutcome& outcome, const UsageSnapshot& usage) {
  const OutcomeRow row = row_of(outcome);
  const std::string label = verdict.path ? fmt::format("Том техжурнала ({})", *verdict.path) : std::string("Том техжурнала");
  std::string message = fmt::format("Место кончается: {}\n{}", forecast_text(verdict), own_store_line(own));
  if (row.detail) message += "\n" + *row.detail;

  // The message is stored inside the details, next to the raw numbers it was made from, as Moment
  // is given no separate field for it here.
  Value details{{"state", row.state},
                {"outcome", row.name},
                {"change_id", or_null(row.change_id)},
                {"detail", or_null(row.detail)},
                {"key", verdict.key},
                {"path", or_null(verdict.path)},
                {"free_mb", finite_or_null(verdict.free_mb)},
                {"alarm_mb", finite_or_null(verdict.alarm_mb)},
                {"hours_to_empty", finite_or_null(verdict.hours_to_empty)},
                {"own_store", own_store_json(own)},
                {"usage", usage_json(usage)},
                {"message", message}};
  // The level stays "error" even when the techlog was switched off, because the record reports the
  // shortage of space and not only the outcome.
  return Moment{.kind = "disk_guard",
                .level = "error",
                .source = is_service ? "service" : "client",
                .ts = ts,
                .title = fmt::format("{}: место кончается, {}", label, row.text),
                .details = qel_base::json::write_compact(details),
                .infobase = std::nullopt};
}

// Uses the same outcome name as the details of the moment, so a mark and a moment made from one
// outcome agree.
std::string mark_text(std::int64_t ts, const UndoOutcome& outcome, const RedVerdict& verdict) {
  return qel_base::json::write_compact(Value{{"key", verdict.key}, {"outcome", outcome_name(outcome)}, {"ts", ts}});
}

}  // namespace qel_executor::collector::disk_guard
