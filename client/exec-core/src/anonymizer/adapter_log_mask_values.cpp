// Which profile values the adapter log mask learns, and under which category.
#include <algorithm>
#include <array>
#include <functional>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/builtin_accounts.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/helpers.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

namespace {

using nlohmann::json;

// The default port of a 1C cluster; only the host part is used.
constexpr std::uint16_t kClusterPort = 1545;

constexpr std::array<std::string_view, 8> kHostKeys = {
    "cluster_address", "cluster_host", "onec_cluster_host", "db_host",
    "db_server",       "winrm_host",   "ssh_host",          "os_hostname",
};

struct KeyRow {
  MaskCategory category;
  std::array<std::string_view, 8> keys;  // empty names pad the row
};

// In the order a value known in several roles takes its pseudonym from:
// hosts (`kHostKeys`) first, then infobase and database names, then users.
constexpr std::array<KeyRow, 4> kKeyRows = {{
    {MaskCategory::Host, {"db_name", "infobase_name"}},
    {MaskCategory::User,
     {"db_user_alias", "onec_user", "cluster_admin_user", "agent_admin_user", "infobase_admin_user"}},
    {MaskCategory::OsUser, {"winrm_user", "ssh_user"}},
    {MaskCategory::Path,
     {"eventlog_path", "techlog_path", "techlog_dir", "rac_path", "conf_dir", "dump_root", "index_db_path",
      "platform_path"}},
}};

bool is_ip_address(std::string_view text) {
  return boost::urls::parse_ipv4_address(text).has_value() || boost::urls::parse_ipv6_address(text).has_value();
}

MaskCategory host_category(std::string_view text) {
  return is_ip_address(text) ? MaskCategory::Ip : MaskCategory::Host;
}

std::string_view strip_brackets(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  return text;
}

const std::string* string_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

using AddValue = std::function<void(MaskCategory, std::string_view)>;

// The address as written, and its bare host or IP address.
void add_host(const AddValue& add, std::string_view address) {
  const std::string_view v = qel_base::unicode::trim(address);
  add(host_category(v), v);
  const std::string_view bare = strip_brackets(v);
  std::string host = is_ip_address(bare) ? std::string(bare) : split_host_port(v, kClusterPort).host;
  if (const std::size_t instance = host.find('\\'); instance != std::string::npos) host.resize(instance);
  const std::string_view h = strip_brackets(host);
  add(host_category(h), h);
}

// An infobase entry's own id and name, as the host category masks them.
void add_infobase_names(const AddValue& add, const json& infobase) {
  for (const std::string_view key : {"id", "name"}) {
    if (const std::string* value = string_member(infobase, key)) add(MaskCategory::Host, *value);
  }
}

// The profile itself, then each of its infobases.
std::vector<const json*> objects_of(const json& profile) {
  std::vector<const json*> objects{&profile};
  if (const auto infobases = profile.find("infobases"); infobases != profile.end() && infobases->is_array()) {
    for (const json& infobase : *infobases) {
      if (infobase.is_object()) objects.push_back(&infobase);
    }
  }
  return objects;
}

// The hosts and addresses of every object, then each row's values of every
// object (the infobases' own ids and names beside the database names), so
// that a value named in several roles comes first in the role that gives
// its pseudonym; paths (and the event log folders) only `with_paths`.
void collect(const AddValue& add, const json& profile, bool with_paths) {
  const std::vector<const json*> objects = objects_of(profile);
  for (const json* object : objects) {
    for (const std::string_view key : kHostKeys) {
      if (const std::string* value = string_member(*object, key)) add_host(add, *value);
    }
  }
  for (const KeyRow& row : kKeyRows) {
    if (row.category == MaskCategory::Path && !with_paths) continue;
    for (const json* object : objects) {
      for (const std::string_view key : row.keys) {
        if (key.empty()) break;
        if (const std::string* value = string_member(*object, key)) add(row.category, *value);
      }
    }
    if (row.category != MaskCategory::Host) continue;
    for (std::size_t i = 1; i < objects.size(); ++i) add_infobase_names(add, *objects[i]);
  }
  if (!with_paths) return;
  for (const json* object : objects) {
    const auto dirs = object->find("eventlog_dirs");
    if (dirs == object->end() || !dirs->is_array()) continue;
    for (const json& dir : *dirs) {
      if (!dir.is_object()) continue;
      if (const std::string* path = string_member(dir, "path")) add(MaskCategory::Path, *path);
    }
  }
}

// A built-in account's name is no value in any role; a word that names no
// user is none as a login.
bool is_no_value(MaskCategory category, std::string_view value) {
  const bool login = category == MaskCategory::User || category == MaskCategory::OsUser;
  return login ? is_no_login(value) : is_builtin_account(value);
}

}  // namespace

void add_pair(std::vector<RemaskPair>& pairs, MaskCategory category, std::string_view value, const PseudonymOf& of) {
  const std::string_view trimmed = qel_base::unicode::trim(value);
  // A value's first pair is its pair in every role.
  if (trimmed.empty() || std::ranges::find(pairs, trimmed, &RemaskPair::real_value) != pairs.end()) return;
  if (category != MaskCategory::Secret && is_no_value(category, trimmed)) return;
  // A secret's label must not carry bits of the secret's digest.
  std::string label = category == MaskCategory::Secret ? std::string(kSecretReplacement)
                      : of                             ? of(category, trimmed)
                                                       : pseudonym::assign(category, trimmed);
  pairs.push_back({std::move(label), std::string(trimmed)});
}

std::vector<RemaskPair> collect_profile_values(const nlohmann::json& value, const PseudonymOf& of) {
  std::vector<RemaskPair> pairs;
  if (!value.is_object()) return pairs;
  collect([&](MaskCategory category, std::string_view text) { add_pair(pairs, category, text, of); }, value, true);
  return pairs;
}

std::vector<std::string> collect_host_values(const nlohmann::json& value) {
  std::vector<std::string> hosts;
  if (!value.is_object()) return hosts;
  const AddValue add = [&hosts](MaskCategory, std::string_view text) {
    const std::string_view trimmed = qel_base::unicode::trim(text);
    if (!trimmed.empty()) hosts.push_back(qel_base::unicode::to_lower(trimmed));
  };
  for (const json* object : objects_of(value)) {
    for (const std::string_view key : kHostKeys) {
      if (const std::string* host = string_member(*object, key)) add_host(add, *host);
    }
  }
  return hosts;
}

std::vector<KnownValue> collect_known_values(const nlohmann::json& value) {
  std::vector<KnownValue> values;
  if (!value.is_object()) return values;
  const AddValue add = [&values](MaskCategory category, std::string_view text) {
    const std::string_view trimmed = qel_base::unicode::trim(text);
    if (trimmed.empty() || is_no_value(category, trimmed)) return;
    if (std::ranges::find(values, trimmed, &KnownValue::value) != values.end()) return;
    values.push_back({category, std::string(trimmed)});
  };
  collect(add, value, false);
  return values;
}

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
