// What the remote disk task keeps in, and takes back from, the metrics store
// through short connections of its own.
#include "qel_base/json.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

namespace fs = std::filesystem;
namespace ms = qel_metrics_store;

// symlink_status does not follow links, so a symbolic link to a file is refused. A missing path or
// a failed lookup gives false instead of throwing.
bool existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// Empty text counts as blank too.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// Finds the target in two steps: one entry names the current disk key, and that key names the
// entry with the JSON record. Any gap, read failure or malformed record means nothing is restored.
std::optional<SavedTarget> restore_target(const fs::path& store_path, std::string_view fingerprint,
                                          std::shared_ptr<const qel_platform::Clock> clock) {
  if (!existing_file(store_path)) return std::nullopt;
  auto store = ms::MetricsStore::open(store_path, {}, std::move(clock));
  if (!store) return std::nullopt;
  auto key = store->meta_get("techlog.disk.current");
  // The first test catches a failed read, the second an entry that is absent.
  if (!key || !*key) return std::nullopt;
  auto text = store->meta_get("techlog.disk.target." + **key);
  if (!text || !*text) return std::nullopt;
  auto record = qel_base::json::parse(**text);
  if (!record || !record->is_object()) return std::nullopt;
  const auto owner = record->find("profile_fingerprint");
  // A record saved under another profile fingerprint is ignored, so a changed tenant or profile
  // does not take over the old path.
  if (owner == record->end() || !owner->is_string() || owner->get_ref<const std::string&>() != fingerprint) {
    return std::nullopt;
  }
  const auto path = record->find("path");
  if (path == record->end() || !path->is_string()) return std::nullopt;
  SavedTarget saved{path->get<std::string>(), std::nullopt};
  const auto hours = record->find("history_hours");
  // Unusable hours leave the field empty without discarding the path.
  if (hours != record->end()) saved.history_hours = non_negative_integer(*hours);
  return saved;
}

// Keeps the event list only when the answer has both a non-blank logcfg_path and an events array.
// Any other answer deletes the entry, so an older list does not outlive it.
void remember_logcfg_events(const fs::path& store_path, const Json& answer,
                            std::shared_ptr<const qel_platform::Clock> clock) {
  if (!existing_file(store_path)) return;
  // A named object, since fields may refer to it until the function ends.
  const Json empty = Json::object();
  const Json& fields = answer.is_object() ? answer : empty;
  const auto logcfg = fields.find("logcfg_path");
  const bool named = logcfg != fields.end() && logcfg->is_string() && !blank(logcfg->get_ref<const std::string&>());
  const auto events = fields.find("techlog_events");
  const bool listed = events != fields.end() && events->is_array();
  auto store = ms::MetricsStore::open(store_path, {}, std::move(clock));
  // Carries a failure to open the store into the same result as a failed write, so one warning
  // below serves both.
  ms::StoreResult<void> done = store ? ms::StoreResult<void>{} : std::unexpected(std::move(store.error()));
  if (store) {
    done = named && listed ? store->meta_set("techlog.logcfg.events", qel_base::json::write_compact(*events))
                           : store->meta_delete("techlog.logcfg.events");
  }
  if (!done) {
    qel_observability::warn("qel::collector::remote_disk", "techlog logcfg events not remembered",
                            {{"error", to_string(done.error())}});
  }
}

}  // namespace qel_executor::collector::remote_disk
