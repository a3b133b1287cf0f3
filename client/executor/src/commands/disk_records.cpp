#include "qel_executor/commands/disk_records.hpp"

#include "qel_executor/commands/entries.hpp"

namespace qel_executor::commands::disk_records {

constexpr auto qel_record(qel_base::records::Tag<TechlogState>) {
  using namespace qel_base::records;
  return enum_record<TechlogState>("TechlogState", {{"switched_off", TechlogState::SwitchedOff},
                                                    {"not_ours", TechlogState::NotOurs},
                                                    {"switch_off_failed", TechlogState::SwitchOffFailed}});
}

constexpr auto qel_record(qel_base::records::Tag<UndoName>) {
  using namespace qel_base::records;
  using U = UndoName;
  return enum_record<U>("UndoOutcome", {{"reverted", U::Reverted}, {"nothing_ours", U::NothingOurs},
                                        {"no_saved_state", U::NoSavedState}, {"permission_denied", U::PermissionDenied},
                                        {"changed_since_apply", U::ChangedSinceApply}, {"failed", U::Failed}});
}

constexpr auto qel_record(qel_base::records::Tag<PathKind>) {
  using namespace qel_base::records;
  return enum_record<PathKind>("PathKind", {{"techlog", PathKind::Techlog}, {"metrics_store", PathKind::MetricsStore}});
}

constexpr auto qel_record(qel_base::records::Tag<StoredShrink>) {
  using namespace qel_base::records;
  return struct_record<StoredShrink>("StoredShrink", required("disk_freed_bytes", &StoredShrink::disk_freed_bytes));
}

constexpr auto qel_record(qel_base::records::Tag<StoredOwnStore>) {
  using namespace qel_base::records;
  using S = StoredOwnStore;
  return struct_record<S>("StoredOwnStore", optional("same_volume", &S::same_volume), optional("shrink", &S::shrink),
                          optional("error", &S::error));
}

constexpr auto qel_record(qel_base::records::Tag<PathView>) {
  using namespace qel_base::records;
  return struct_record<PathView>("PathView", required("what", &PathView::what), required("path", &PathView::path),
                                 optional("size_bytes", &PathView::size_bytes));
}

constexpr auto qel_record(qel_base::records::Tag<UsageView>) {
  using namespace qel_base::records;
  return struct_record<UsageView>("UsageView", optional("mountpoint", &UsageView::mountpoint),
                                  required("paths", &UsageView::paths), optional("error", &UsageView::error));
}

constexpr auto qel_record(qel_base::records::Tag<StoredDetails>) {
  using namespace qel_base::records;
  using D = StoredDetails;
  return struct_record<D>("StoredDetails", required("state", &D::state), required("outcome", &D::outcome),
                          optional("change_id", &D::change_id), optional("detail", &D::detail), required("key", &D::key),
                          optional("free_mb", &D::free_mb), optional("alarm_mb", &D::alarm_mb),
                          optional("hours_to_empty", &D::hours_to_empty), required("own_store", &D::own_store),
                          required("usage", &D::usage), required("message", &D::message));
}

std::expected<StoredDetails, qel_base::records::Error> read_details(std::string_view text) {
  return qel_base::records::from_text<StoredDetails>(text);
}

qel_base::json::Value own_store_json(const StoredOwnStore& store) {
  qel_base::json::Value out = qel_base::json::Value::object();
  entries::put_entry(out, "same_volume", store.same_volume);
  entries::put_entry(out, "freed_bytes", store.shrink ? std::optional(store.shrink->disk_freed_bytes) : std::nullopt);
  entries::put_entry(out, "error", store.error);
  return out;
}

qel_base::json::Value usage_json(const UsageView& usage) {
  qel_base::json::Value out = qel_base::json::Value::object();
  entries::put_entry(out, "mountpoint", usage.mountpoint);
  qel_base::json::Value paths = qel_base::json::Value::array();
  for (const PathView& view : usage.paths) {
    qel_base::json::Value entry = qel_base::json::Value::object();
    entries::put_entry(entry, "path", view.path);
    entries::put_entry(entry, "what", view.what == PathKind::Techlog ? "techlog" : "metrics_store");
    entries::put_size_bytes(entry, view.size_bytes);
    paths.push_back(std::move(entry));
  }
  out["paths"] = std::move(paths);
  entries::put_entry(out, "error", usage.error);
  return out;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Ok: return "ok";
    case Level::Warn: return "warn";
    case Level::Alarm: return "alarm";
    case Level::NoData: break;
  }
  return "no_data";
}

}  // namespace qel_executor::commands::disk_records
