/*
 * Maps infobases in the profile to the labels their series carry, once by database name and once
 * by infobase id. Both maps take entries in profile order and skip those that are not objects, are
 * excluded from reports or have no usable name. A label is given out once per map, so two
 * infobases never write into the same series; the earlier one keeps it.
 */
#include <ranges>

#include "collector/profile/keys.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/infobase_db_settings.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::profile {
namespace {

namespace log = qel_observability;
namespace unicode = qel_base::unicode;

// The pointer leads into the profile, so it must not outlive it. Null stands for a missing list or
// one of the wrong type.
const nlohmann::json* infobases_of(const nlohmann::json& profile) {
  if (!profile.is_object()) return nullptr;
  const auto it = profile.find("infobases");
  return it != profile.end() && it->is_array() ? &*it : nullptr;
}

bool excluded(const nlohmann::json& infobase) {
  const auto it = infobase.find("in_reports");
  // Only an explicit false excludes an infobase; without the flag, or with another type in it, it
  // takes part.
  return it != infobase.end() && it->is_boolean() && !it->get<bool>();
}

std::string name_of(const nlohmann::json& infobase) {
  return qel_exec_core::json_text_field(infobase, "name").value_or("");
}

std::optional<std::string> trimmed_text(const nlohmann::json& object, std::string_view key) {
  const auto text = qel_exec_core::json_text_field(object, key);
  if (!text) return std::nullopt;
  const auto trimmed = unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool has_label(const std::unordered_map<std::string, std::string>& labels, const std::string& label) {
  // Labels are the values of the map, not its keys, so finding one means a scan.
  return std::ranges::any_of(labels | std::views::values, [&](const std::string& l) { return l == label; });
}

bool same_server(const std::optional<std::string>& db_host, const std::string& db_server) {
  // Addresses are compared in parsed form, not as text. Without a db_host nothing matches.
  return db_host && qel_exec_core::parse_sql_server_address(db_server, true) ==
                        qel_exec_core::parse_sql_server_address(*db_host, true);
}

}  // namespace

DbBaseLabels db_base_labels(const nlohmann::json& profile) {
  DbBaseLabels result;
  const auto kind_text = non_empty_text(profile, "dbms_kind");
  // Set before the early return, so the flag is right even when there are no infobases.
  result.mssql = kind_text && qel_exec_core::db::dbms_kind_from_text(*kind_text) == DbmsKind::Mssql;
  const auto* infobases = infobases_of(profile);
  if (infobases == nullptr) return result;
  const auto db_host = non_empty_text(profile, "db_host");
  // SQL Server names are compared without regard to case, so "Sales" and "sales" count as one
  // database there and as two elsewhere.
  const auto key_of = [&](const std::string& name) { return result.mssql ? unicode::to_lower(name) : name; };
  for (const auto& infobase : *infobases) {
    if (!infobase.is_object() || excluded(infobase)) continue;
    const auto db_name = trimmed_text(infobase, "db_name");
    if (!db_name) continue;
    // An infobase without db_server is taken to live on the profile's server; one that names a
    // server must match it.
    if (const auto server = trimmed_text(infobase, "db_server"); server && !same_server(db_host, *server)) {
      log::info(kLogTarget, "db base series: another db server; no series", {{"db_name", *db_name}});
      continue;
    }
    const auto label = qel_exec_history::infobase_label(name_of(infobase));
    if (!label) {
      log::warn(kLogTarget, "db base series: infobase without a name; skipped", {{"db_name", *db_name}});
      continue;
    }
    if (has_label(result.labels, *label)) {
      log::warn(kLogTarget, "db base series: another infobase already has this label; skipped",
                {{"db_name", *db_name}, {"label", *label}});
      continue;
    }
    const auto key = key_of(*db_name);
    if (std::ranges::any_of(result.labels | std::views::keys, [&](const std::string& k) { return key_of(k) == key; })) {
      log::warn(kLogTarget, "db base series: another infobase already has this database; skipped",
                {{"db_name", *db_name}});
      continue;
    }
    // The name is stored as the profile spells it; the lowered form serves the duplicate check
    // alone.
    result.labels.emplace(*db_name, *label);
  }
  return result;
}

ClusterSessionLabels cluster_session_labels(const nlohmann::json& profile) {
  ClusterSessionLabels result;
  const auto* infobases = infobases_of(profile);
  if (infobases == nullptr) return result;
  for (const auto& infobase : *infobases) {
    if (!infobase.is_object() || excluded(infobase)) continue;
    const auto id = non_empty_text(infobase, "id");
    // Sessions are matched by id, so an infobase without one is passed over silently.
    if (!id) continue;
    const auto name = name_of(infobase);
    const auto label = qel_exec_history::infobase_label(name);
    if (!label) {
      log::warn(kLogTarget, "cluster sessions: infobase without a name; skipped", {{"infobase_id", *id}});
      continue;
    }
    if (has_label(result.labels, *label)) {
      log::warn(kLogTarget, "cluster sessions: another infobase already has this label; skipped",
                {{"infobase", name}, {"label", *label}});
      continue;
    }
    // Unlike the database map, a repeated id with a different label replaces the earlier entry.
    result.labels[*id] = *label;
  }
  return result;
}

}  // namespace qel_executor::collector::profile
