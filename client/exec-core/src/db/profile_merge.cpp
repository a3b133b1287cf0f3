// Setup marks merged into a committed profile by the setup wizard's apply
// and undo; the previous values become the change's undo record.
#include <algorithm>

#include "qel_exec_core/db/profile.hpp"

namespace qel_exec_core::db::profile {

namespace {

bool is_setup_mark(std::string_view key) { return std::ranges::find(setup_mark_keys, key) != setup_mark_keys.end(); }

bool is_committed(const nlohmann::json& extra) {
  if (!extra.is_object()) return false;
  const auto state = extra.find("commit_state");
  return state != extra.end() && *state == "committed";
}

}  // namespace

DbResult<nlohmann::json> merge_extra(sqlite3* connection, const qel_platform::Clock& clock,
                                     const nlohmann::json& patch) {
  // nlohmann keeps object members in ascending key order, so the first
  // refused key is the lowest one.
  for (const auto& [key, value] : patch.items()) {
    if (!is_setup_mark(key)) {
      return std::unexpected(ClientDbError::validation("`" + key + "` — не отметка «Настроить» в профиле"));
    }
  }
  auto loaded = load_profile(connection);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(ClientDbError::validation("профиля нет"));
  ProfileFields fields = (*loaded)->fields();
  // commit_state is not a mark, so a merge never changes it.
  if (!is_committed(fields.extra)) return std::unexpected(ClientDbError::validation("профиль не зафиксирован"));

  nlohmann::json previous = nlohmann::json::object();
  for (const auto& [key, value] : patch.items()) {
    const auto old = fields.extra.find(key);
    previous[key] = old == fields.extra.end() ? nlohmann::json(nullptr) : *old;
    if (value.is_null()) {
      fields.extra.erase(key);
    } else {
      fields.extra[key] = value;
    }
  }
  auto written = upsert_profile(connection, clock, fields);
  if (!written) return std::unexpected(std::move(written.error()));
  return previous;
}

}  // namespace qel_exec_core::db::profile
