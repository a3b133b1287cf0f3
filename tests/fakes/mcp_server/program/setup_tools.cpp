/*
 * Plays the setup tools against the test folder that the script names. reply() finds the tool and
 * its root and passes both to a handler, which returns either a "structured" result or an "error"
 * refusal. State lives in files under that folder and is read again on each call, so it outlasts a
 * single request. Handlers that change something check the consent mark before they write, and
 * return what is needed to undo the change.
 */
#include "setup_tools.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include "server_files.hpp"

namespace qel_fake_mcp::setup_tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server_files::ServerRoot;

constexpr std::uint64_t kGiB = 1'073'741'824;

json structured(json value) { return json{{"structured", std::move(value)}}; }

json refusal(std::string code, std::string message) {
  return json{{"error", {{"code", -32000}, {"message", message}, {"data", {{"qel_code", std::move(code)}, {"human_message", message}}}}}};
}

// Returns a reference into the object, which must outlive it, or a shared null when the key is
// missing or the value is no object. Nested lookups can therefore be chained without checks.
const json& member(const json& object, const char* name) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(name);
  return it == object.end() ? none : *it;
}

std::string text(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A destructive call carries the local gate's mark.
bool confirmed(const json& arguments) { return member(member(arguments, "qel_user_confirmed"), "confirmed") == true; }

json no_root() { return refusal("QEL_E_NOT_CONFIGURED", "fake 1d-er: the script names no onec_root"); }

// Without a logcfg.xml the content is null, the event list is empty and the log folder fields are
// left out.
json find_paths(const ServerRoot& root) {
  const auto content = server_files::read_text(root.logcfg_path());
  json answer{{"platform_path", root.platform_path().string()},
              {"logcfg_path", root.logcfg_path().string()},
              {"logcfg_paths", json::array({root.logcfg_path().string()})},
              {"logcfg_content", content ? json(*content) : json(nullptr)},
              {"techlog_events", json::array()},
              {"eventlog_dirs", json::array({{{"path", (root.root / "srvinfo" / "reg_1541" / "1Cv8Log").string()},
                                               {"infobase_id", "c3d4e5f6-0000-4000-8000-000000000002"}}})}};
  if (!content) return structured(std::move(answer));
  const auto facts = server_files::read_logcfg(*content);
  answer["techlog_events"] = facts.events;
  if (facts.history_hours) answer["techlog_history_hours"] = *facts.history_hours;
  if (facts.location) {
    answer["techlog_dir"] = *facts.location;
    // As the server does once it reads the file: a folder it may write is made.
    std::error_code ec;
    const fs::path dir(*facts.location);
    // A location outside the test folder is never created, and is reported as "not_writable".
    if (root.holds(dir)) fs::create_directories(dir, ec);
    const bool writable = root.holds(dir) && fs::is_directory(dir, ec);
    answer["techlog_dir_status"] = writable ? "writable" : "not_writable";
    // True as soon as the folder holds anything. The check for emptiness runs only when the folder
    // is there.
    answer["techlog_files_after_config"] = writable && !fs::is_empty(dir, ec);
  }
  return structured(std::move(answer));
}

// The data disk is the test folder; "<root>/disk.json" ({free_bytes,
// total_bytes}) changes it while the fake runs, else the script's "disk".
json data_disk(const ServerRoot& root, const json& script) {
  json disk{{"mountpoint", root.root.string()}, {"total_bytes", 100 * kGiB}, {"free_bytes", 60 * kGiB}, {"read_only", false}};
  json facts = member(script, "disk");
  // Parsing without exceptions turns a broken file into a value that is no object, so the default
  // sizes stay. The script's "disk" is not used once this file can be read.
  if (const auto file = server_files::read_text(root.root / "disk.json")) facts = json::parse(*file, nullptr, false);
  if (facts.is_object()) {
    for (const char* name : {"total_bytes", "free_bytes"}) {
      if (facts.contains(name)) disk[name] = facts[name];
    }
  }
  return disk;
}

json metrics(const ServerRoot& root, const json& arguments, const json& script) {
  const json system{{"mountpoint", "/"}, {"total_bytes", 40 * kGiB}, {"free_bytes", 20 * kGiB}, {"read_only", false}};
  const json data = data_disk(root, script);
  json answer{{"system_drive", "/"}, {"disks", json::array({system, data})}};
  if (const std::string path = text(member(arguments, "path")); !path.empty()) {
    // With root /tmp/t, the path /tmp/t/logs gets the data disk and /var/log the system disk.
    json disk = root.holds(fs::path(path)) ? data : system;
    disk.erase("read_only");
    disk["path"] = path;
    answer["path_disk"] = std::move(disk);
  }
  return structured(std::move(answer));
}

json apply_logcfg(const ServerRoot& root, const json& arguments) {
  if (!confirmed(arguments)) return refusal("QEL_E_PERMISSION_DENIED", "fake 1d-er: no consent mark");
  const fs::path conf(text(member(arguments, "conf_dir")));
  const json& content = member(arguments, "content");
  if (!root.holds(conf) || !content.is_string()) return refusal("QEL_E_INVALID_ARGS", "fake 1d-er: conf_dir outside the test folder");
  const fs::path file = conf / "logcfg.xml";
  // Must come before the write: this is the only moment the old text can still be saved for the
  // caller. Null tells that there was no file.
  const auto previous = server_files::read_text(file);
  if (!server_files::write_text(file, content.get<std::string>())) return refusal("QEL_E_IO", "fake 1d-er: logcfg.xml not written");
  return structured({{"logcfg_path", file.string()},
                     {"previous_content", previous ? json(*previous) : json(nullptr)},
                     {"written_sha256", server_files::sha256_hex(content.get<std::string>())}});
}

// Undoes apply_logcfg with the values it returned. It goes ahead only if the file is still exactly
// what was written then, so later edits by someone else are not lost.
json revert_logcfg(const ServerRoot& root, const json& arguments) {
  if (!confirmed(arguments)) return refusal("QEL_E_PERMISSION_DENIED", "fake 1d-er: no consent mark");
  const fs::path conf(text(member(arguments, "conf_dir")));
  const json& previous = member(arguments, "previous_content");
  if (!root.holds(conf) || !(previous.is_string() || previous.is_null())) {
    return refusal("QEL_E_INVALID_ARGS", "fake 1d-er: conf_dir outside the test folder");
  }
  const fs::path file = conf / "logcfg.xml";
  const auto current = server_files::read_text(file);
  // A deleted file counts as changed too. A call without written_sha256 compares against an empty
  // string, which no digest equals.
  if (!current || server_files::sha256_hex(*current) != text(member(arguments, "written_sha256"))) {
    return refusal("QEL_E_CHANGED_SINCE_APPLY", "logcfg.xml изменён после нашей записи — его не трогали");
  }
  std::error_code ec;
  // Null means there was no file before, so it is removed; an empty string is a real earlier
  // content and is written back as an empty file.
  const bool restored = previous.is_null() ? fs::remove(file, ec) : server_files::write_text(file, previous.get<std::string>());
  if (!restored) return refusal("QEL_E_IO", "fake 1d-er: logcfg.xml not restored");
  return structured({{"logcfg_path", file.string()}, {"restored", true}, {"removed", previous.is_null()}});
}

// Small records of what the steps changed, one JSON file each.
json load_state(const ServerRoot& root, const std::string& name) {
  const auto file = server_files::read_text(root.state_dir() / (name + ".json"));
  // A missing or broken file, or one that holds something other than an object, counts as an empty
  // record.
  json state = file ? json::parse(*file, nullptr, false) : json::object();
  return state.is_object() ? state : json::object();
}

// Replaces the whole record, so callers load it, alter it and store all of it, or other infobases'
// entries would be lost.
void store_state(const ServerRoot& root, const std::string& name, const json& state) {
  server_files::write_text(root.state_dir() / (name + ".json"), state.dump());
}

constexpr std::string_view kServiceUser = "1С Кел (служебный)";

json service_user(const ServerRoot& root, const std::string& tool, const json& arguments) {
  const std::string base = text(member(arguments, "infobase_id"));
  json users = load_state(root, "service_users");
  // Answered before the consent check, because reading the status changes nothing.
  if (tool == "service_user_status") return structured({{"exists", users.contains(base)}, {"user_name", kServiceUser}});
  if (!confirmed(arguments)) return refusal("QEL_E_PERMISSION_DENIED", "fake 1d-er: no consent mark");
  // Creating twice or deleting an absent user leaves the record as it was and gives the same
  // answer.
  if (tool == "create_service_user") users[base] = true;
  else users.erase(base);
  store_state(root, "service_users", users);
  return structured({{"user_name", kServiceUser}});
}

json bsp_export(const ServerRoot& root, const std::string& tool, const json& arguments) {
  const std::string base = text(member(arguments, "infobase_id"));
  json exports = load_state(root, "bsp_export");
  const json off{{"job_enabled", false}, {"local_dir_enabled", false}, {"local_dir", nullptr}};
  // Taken before any change, since it is also what the caller gets back as "previous". An infobase
  // without a record counts as switched off.
  const json current = exports.contains(base) ? exports[base] : off;
  if (tool == "bsp_export_status") {
    json answer = current;
    answer["external_resources_blocked"] = false;
    answer["auth"] = "password";
    return structured(std::move(answer));
  }
  if (!confirmed(arguments)) return refusal("QEL_E_PERMISSION_DENIED", "fake 1d-er: no consent mark");
  if (tool == "configure_bsp_export") {
    // Without an "export_dir" argument the stored local_dir is null.
    exports[base] = {{"job_enabled", true}, {"local_dir_enabled", true}, {"local_dir", member(arguments, "export_dir")}};
  } else {
    const json& previous = member(arguments, "previous");
    // Puts back the state that configure_bsp_export returned; without such an object the export is
    // simply switched off.
    exports[base] = previous.is_object() ? previous : off;
  }
  store_state(root, "bsp_export", exports);
  return structured({{"previous", current}});
}

}  // namespace

// No value means that this code has no answer, so the caller has to use another one. That happens
// for an unknown tool, and for find_1c_paths and system_metrics when the script names no root.
std::optional<json> reply(const std::string& tool, const json& arguments, const json& script) {
  const auto root = server_files::root_of(script);
  if (tool == "find_1c_paths") return root ? std::optional(find_paths(*root)) : std::nullopt;
  if (tool == "system_metrics") return root ? std::optional(metrics(*root, arguments, script)) : std::nullopt;
  // Needs no test folder, so it succeeds with or without a root.
  if (tool == "test.connect_infobase") return structured({{"connected", true}, {"auth", "password"}, {"password_rejected", false}});
  using Answer = std::function<json(const ServerRoot&)>;
  // The handlers capture the arguments by reference, which works because the map lives only for
  // this call.
  const std::map<std::string, Answer, std::less<>> tools{
      {"apply_logcfg", [&](const ServerRoot& r) { return apply_logcfg(r, arguments); }},
      {"revert_logcfg", [&](const ServerRoot& r) { return revert_logcfg(r, arguments); }},
      {"service_user_status", [&](const ServerRoot& r) { return service_user(r, tool, arguments); }},
      {"create_service_user", [&](const ServerRoot& r) { return service_user(r, tool, arguments); }},
      {"delete_service_user", [&](const ServerRoot& r) { return service_user(r, tool, arguments); }},
      {"bsp_export_status", [&](const ServerRoot& r) { return bsp_export(r, tool, arguments); }},
      {"configure_bsp_export", [&](const ServerRoot& r) { return bsp_export(r, tool, arguments); }},
      {"disable_bsp_export", [&](const ServerRoot& r) { return bsp_export(r, tool, arguments); }},
  };
  const auto it = tools.find(tool);
  // Checked before the root: an unknown tool gives no value, while a known one without a root gets
  // a refusal.
  if (it == tools.end()) return std::nullopt;
  return root ? it->second(*root) : no_root();
}

}  // namespace qel_fake_mcp::setup_tools
