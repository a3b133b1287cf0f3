// The new infobase list follows the cluster; each entry keeps what the user
// or earlier commands settled in the stored entry of the same id.
#include <array>

#include "commands/infobase_db_checks.hpp"
#include "commands/profile_text.hpp"
#include "commands/infobases.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"

namespace qel_executor::commands::infobases {
namespace {

using autodetect::phases::equals_ignoring_ascii_case;
namespace profile_mcp = qel_exec_core::profile_mcp;

// These settings describe access to one particular connection point, so they are carried over as a
// group. A login, port or driver chosen for a former database server must not end up attached to a
// new one; see the condition in merge_entry.
constexpr std::array<std::string_view, 6> kConnectionKeys = {"db_user_alias", "db_password_alias", "db_auth_mode",
                                                             "db_port",       "odbc_driver",       "db_trust_server_certificate"};

std::string trimmed(const Value* object, std::string_view key) { return object == nullptr ? std::string() : trimmed_text(*object, key); }

// The text is trimmed before the test, so a member holding just spaces counts as missing and gives
// way to the fallback.
std::string text_with_fallback(const Value& source, const Value* fallback, std::string_view key) {
  std::string text = trimmed(&source, key);
  if (text.empty() && fallback != nullptr) text = trimmed(fallback, key);
  return text;
}

// A key the stored entry lacks stays absent from the new one; it is not written as null or an
// empty text. Values are copied as they are, without trimming.
template <std::size_t N>
void copy_keys(Value& entry, const Value& old, const std::array<std::string_view, N>& keys) {
  for (const std::string_view key : keys) {
    if (const auto it = old.find(key); it != old.end()) entry[std::string(key)] = *it;
  }
}

// A directory found in this run wins over the stored path, and the first match in `dirs` decides.
// Without a match the stored path stays; a new infobase gets an empty one.
std::string eventlog_path(const std::vector<EventlogEntry>& dirs, std::string_view id, const Value* old) {
  for (const EventlogEntry& dir : dirs) {
    if (dir.infobase_id && equals_ignoring_ascii_case(*dir.infobase_id, id)) return dir.path;
  }
  return trimmed(old, "eventlog_path");
}

// Nothing but a JSON true counts: the text "true" or the number 1 gives false.
bool is_true(const Value* object, std::string_view key) {
  if (object == nullptr) return false;
  const auto it = object->find(key);
  return it != object->end() && it->is_boolean() && it->get<bool>();
}

// The stored connection point seen with the cluster's server and DBMS.
bool dbms_unchanged(const Value& old, const Value& entry) {
  // The candidate takes the stored port because `entry` has none at this point. The comparison
  // therefore turns on the server and the DBMS.
  Value candidate{{"db_server", entry["db_server"]}, {"dbms", entry["dbms"]}};
  if (const auto port = old.find("db_port"); port != old.end()) candidate["db_port"] = *port;
  return infobase_db::same_db_endpoint(old, candidate);
}

std::optional<Value> merge_entry(const Value& fresh, const Value& old_list, const std::vector<EventlogEntry>& dirs) {
  const std::string id = trimmed(&fresh, "id");
  if (id.empty()) return std::nullopt;
  const Value* old = profile_mcp::find_entry_by_id(profile_mcp::entries_of(old_list), id);
  const bool manual = is_true(old, "db_manual");
  // For an entry with db_manual set, the three database members come from the stored entry, while
  // the name still follows the cluster.
  const Value& source = manual ? *old : fresh;
  // A stored false survives the refresh; a missing or non-boolean value becomes true, as it does
  // for a new infobase.
  const auto reports = old == nullptr ? Value() : old->value("in_reports", Value());
  Value entry{{"id", id},
              {"name", trimmed(&fresh, "name")},
              {"purpose", trimmed(old, "purpose")},
              {"dbms", text_with_fallback(source, old, "dbms")},
              {"db_server", text_with_fallback(source, old, "db_server")},
              {"db_name", text_with_fallback(source, old, "db_name")},
              {"eventlog_path", eventlog_path(dirs, id, old)},
              {"in_reports", reports.is_boolean() ? reports.get<bool>() : true}};
  if (old == nullptr) return entry;
  copy_keys(entry, *old, std::array<std::string_view, 2>{"infobase_admin_user", "infobase_password_alias"});
  // This runs after `entry` is built, since the comparison reads its db_server and dbms. The
  // infobase administrator above is copied regardless, as it does not depend on the database
  // server.
  if (manual || dbms_unchanged(*old, entry)) copy_keys(entry, *old, kConnectionKeys);
  // Without the flag the next refresh would take the database members from the cluster again and
  // overwrite the manual ones.
  if (manual) copy_keys(entry, *old, std::array<std::string_view, 1>{"db_manual"});
  return entry;
}

}  // namespace

Value merge_entries(const Value& fresh, const Value& old, const std::vector<EventlogEntry>& dirs) {
  Value merged = Value::array();
  if (!fresh.is_array()) return merged;
  for (const Value& element : fresh) {
    if (auto entry = merge_entry(element, old, dirs)) merged.push_back(*std::move(entry));
  }
  return merged;
}

std::vector<Value> dropped_entries(const Value& old, const Value& merged) {
  std::vector<Value> dropped;
  profile_mcp::Entries rest = profile_mcp::entries_of(old);
  const profile_mcp::Entries kept = profile_mcp::entries_of(merged);
  // The returned pointer lies inside `rest`, so its offset tells where to go on. With A, B, C
  // stored and B kept, A is found at offset 0 and leaves B, C; C is then found at offset 1 and
  // leaves nothing, which ends the loop.
  while (const Value* entry = profile_mcp::first_entry_not_in(rest, kept)) {
    dropped.push_back(*entry);
    rest = rest.subspan(static_cast<std::size_t>(entry - rest.data()) + 1);
  }
  return dropped;
}

}  // namespace qel_executor::commands::infobases
