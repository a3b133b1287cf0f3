/*
 * Builds the fixed data behind each server the fake can play: its tool descriptors, the stored
 * replies and the health result. A lookup by exact id picks a builder, which composes descriptors
 * from small schema helpers and then files a reply under each tool's name. Another lookup turns a
 * module name into one of the same ids, so both tables have to agree. Tool names and reply keys
 * are tied only by their spelling and must be renamed together. Nothing is kept between calls: a
 * profile is built afresh and handed over by value.
 */
#include "profiles.hpp"

#include <array>
#include <utility>

namespace qel_fake_mcp {

namespace {

using nlohmann::json;

json read_only() { return json{{"destructive", false}}; }

// Each descriptor starts out marked as not destructive and of "short" duration. A tool that
// changes something gets its mark replaced afterwards, either by direct assignment or through
// changing().
json tool(std::string name, std::string description, json input, json output, std::string duration = "short") {
  return json{{"name", std::move(name)},
              {"description", std::move(description)},
              {"inputSchema", std::move(input)},
              {"outputSchema", std::move(output)},
              {"x-qel-destructive", read_only()},
              {"x-qel-expected-duration", std::move(duration)}};
}

// A closed object: additionalProperties is false, so an argument or result field that is not in
// the properties breaks the schema. With no required list given, each property may be left out,
// which is why replies can omit some of them.
json object_schema(json properties, json required = json::array()) {
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
              {"additionalProperties", false}};
}

// Here the mask is a plain string, the category itself, while unmasked() writes an object with a
// category and a reason. Whoever reads "x-qel-mask" from these lists meets both shapes.
json masked(std::string type, std::string category) { return json{{"type", std::move(type)}, {"x-qel-mask", std::move(category)}}; }

// Marks a field as deliberately left open: the category is "none" and a reason goes with it, so
// the field still carries a mask entry instead of lacking one.
json unmasked(std::string type) {
  return json{{"type", std::move(type)}, {"x-qel-mask", {{"category", "none"}, {"reason", "служебное значение"}}}};
}

json structured(json value) { return json{{"structured", std::move(value)}}; }

// Unlike object_schema(), this does not set additionalProperties, so a call that brings extra
// arguments still fits the schema.
json no_arguments() { return json{{"type", "object"}, {"properties", json::object()}}; }

// The profile that main falls back to when neither the arguments, the environment nor the script
// names a server. Its tools cover different kinds of behaviour: an echo, a long search with masked
// fields, a call without an answer, a destructive call and one that only asks for confirmation.
Profile generic() {
  json tools = json::array({
      tool("echo", "Answers its arguments and the call's _meta.",
           json{{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}},
           object_schema({{"arguments", unmasked("object")}, {"meta", unmasked("object")}, {"has_meta", unmasked("boolean")}})),
      tool("search_events", "Finds events by a query.",
           object_schema({{"query", {{"type", "string"}}}, {"limit", {{"type", "integer"}, {"minimum", 1}}}}, {"query"}),
           object_schema({{"events", {{"type", "array"},
                                      {"items", object_schema({{"host", masked("string", "pii.hostname")},
                                                               {"user", masked("string", "pii.user_login")},
                                                               {"text", masked("string", "freetext")}})}}}}),
           "long"),
      tool("silent", "Never answers.", no_arguments(), object_schema(json::object())),
  });
  // Built outside the list because tool() can only produce the read-only mark; the mark is
  // overwritten on the next statement, before the descriptor is moved into the list.
  json destructive = tool("delete_everything", "Deletes every record.", no_arguments(), object_schema({{"deleted", unmasked("integer")}}));
  destructive["x-qel-destructive"] = {{"destructive", true},
                                      {"human_summary", "Удалит все записи журнала."},
                                      {"side_effects", {"записи журнала будут удалены"}}};
  tools.push_back(std::move(destructive));
  json confirm = tool("restart_service", "Restarts the service.", no_arguments(), object_schema(json::object()));
  // Not destructive, yet it asks for confirmation: the two flags are independent, and this tool is
  // the one in these profiles that sets the second without the first.
  confirm["x-qel-destructive"] = {{"destructive", false}, {"confirmation_required", true}};
  tools.push_back(std::move(confirm));

  // The replies of "echo" and "silent" are markers with no "structured" member, so they hold no
  // result of their own. The others carry a ready result whose fields match the output schema
  // declared above.
  json replies{
      {"echo", {{"echo", true}}},
      {"search_events", structured({{"events", json::array({{{"host", "srv-1c-01"}, {"user", "ivanov"}, {"text", "ok"}}})}})},
      {"silent", {{"silent", true}}},
      {"delete_everything", structured({{"deleted", 3}})},
      {"restart_service", structured(json::object())},
  };
  // The health result is an empty object here, while the other profiles fill theirs through
  // ok_health().
  return Profile{"generic", std::move(tools), std::move(replies), json::object()};
}

// Reports one passed check under the given name. The time of the last check is a constant, so the
// result is the same on each run and tests can compare it whole.
json ok_health(std::string_view check) {
  return json{{"status", "ok"},
              {"details", {{"checks", json::array({{{"name", check}, {"ok", true}}})}, {"summary", "fake server is healthy"}}},
              {"last_underlying_check", "2024-01-01T00:00:00Z"}};
}

// Lets a test walk from the cluster to one infobase: the first tool yields a cluster_id, the list
// yields infobase ids, and the last tool tells the database behind an infobase.
Profile rac() {
  const json cluster_input = object_schema({{"cluster_address", {{"type", "string"}}}});
  // Shared by the list and the info tool. Only cluster_id is required, so the list can be asked
  // without an infobase_id; the schema does not demand one for the info tool either.
  const json infobase_input = object_schema({{"cluster_id", {{"type", "string"}}}, {"infobase_id", {{"type", "string"}}}}, {"cluster_id"});
  json tools = json::array({
      tool("test.connect_cluster", "Connects to the 1C cluster through rac.", cluster_input,
           object_schema({{"platform_version", unmasked("string")},
                          {"cluster_id", masked("string", "infra.session_uuid")},
                          {"onec_cluster_host", masked("string", "pii.hostname")},
                          {"onec_cluster_port", unmasked("integer")},
                          {"cluster_address", masked("string", "pii.hostname")},
                          {"rac_path", masked("string", "infra.file_path")}})),
      tool("infobase_list", "Lists the infobases of the cluster.", infobase_input,
           object_schema({{"infobases", {{"type", "array"},
                                         {"items", object_schema({{"id", masked("string", "infra.session_uuid")},
                                                                  {"name", unmasked("string")},
                                                                  {"descr", masked("string", "freetext")}})}}}})),
      tool("infobase_info", "Tells the database of one infobase.", infobase_input,
           object_schema({{"dbms", unmasked("string")}, {"db_server", masked("string", "pii.hostname")},
                          {"db_name", unmasked("string")}})),
  });
  // These values agree with other data of the fake. The infobase id ending in 2 is also the one
  // os() and the setup tools give for the event log folder, and the platform version equals the
  // default of ServerRoot. Change them together, or data joined across servers no longer matches.
  json replies{
      {"test.connect_cluster", structured({{"platform_version", "8.3.25.1394"},
                                           {"cluster_id", "b2b3c4d5-0000-4000-8000-000000000001"},
                                           {"onec_cluster_host", "srv-1c-01"},
                                           {"onec_cluster_port", 1541},
                                           {"cluster_address", "srv-1c-01:1545"},
                                           {"rac_path", "/opt/1cv8/x86_64/8.3.25.1394/rac"}})},
      {"infobase_list", structured({{"infobases", json::array({{{"id", "c3d4e5f6-0000-4000-8000-000000000002"},
                                                               {"name", "buh"},
                                                               {"descr", "Бухгалтерия"}}})}})},
      {"infobase_info", structured({{"dbms", "PostgreSQL"}, {"db_server", "srv-db-01"}, {"db_name", "buh"}})},
  };
  return Profile{"1c-rac", std::move(tools), std::move(replies), ok_health("rac")};
}

// Shared by both database servers. The probe's name is used twice, as the tool's name and as the
// reply's key, so it is copied into the descriptor and not moved; only the id is moved at the end.
Profile db(std::string id, std::string probe, std::string dbms) {
  json tools = json::array({tool(probe, "Connects to the database read-only.", no_arguments(),
                                 object_schema({{"dbms", unmasked("string")}, {"dbms_version", unmasked("string")},
                                                {"read_only_ok", unmasked("boolean")}}))});
  // The version text and the read-only flag are the same whichever dbms is passed; only the dbms
  // name follows the argument.
  json replies{{probe, structured({{"dbms", dbms}, {"dbms_version", "15.5"}, {"read_only_ok", true}})}};
  return Profile{std::move(id), std::move(tools), std::move(replies), ok_health("database")};
}

// An object whose other members are allowed: the setup tools get the
// local gate's mark among their arguments.
json open_schema(json properties, json required = json::array()) {
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// Takes a finished descriptor and replaces the read-only mark that tool() gave it. The inner
// braces around side_effect make it an array of one string, the same shape the generic profile's
// destructive tool uses.
json changing(json descriptor, std::string summary, std::string side_effect) {
  descriptor["x-qel-destructive"] = {{"destructive", true}, {"human_summary", std::move(summary)},
                                     {"side_effects", {std::move(side_effect)}}};
  return descriptor;
}

// The tools the setup steps call; their answers come from the test folder
// the script names (setup_tools.cpp).
json setup_tool_list() {
  const json text = unmasked("string");
  // Names only the two fields these tools have in common. Being an open schema, it also admits
  // what some calls add, such as "export_dir", "previous" and the "qel_user_confirmed" mark that
  // the setup tools read.
  const json base_input = open_schema({{"infobase_id", {{"type", "string"}}}, {"platform_version", {{"type", "string"}}}});
  // One schema serves both the entries of "disks" and "path_disk". The entries have no "path" and
  // path_disk has no "read_only", and both fit because nothing is listed as required.
  const json disk = open_schema({{"mountpoint", text}, {"path", text}, {"total_bytes", unmasked("integer")},
                                 {"free_bytes", unmasked("integer")}, {"read_only", unmasked("boolean")}});
  // Null is a real answer and not a gap: for previous_content it says that there was no
  // logcfg.xml, and for local_dir that no folder is set.
  const json nullable_text{{"type", json::array({"string", "null"})}, {"x-qel-mask", {{"category", "none"}, {"reason", "служебное значение"}}}};
  // Describes the status answer and also the "previous" object that the two changing export tools
  // return. That object can be handed back to disable_bsp_export to restore the earlier state, so
  // the shapes have to stay compatible.
  const json export_state = open_schema({{"job_enabled", unmasked("boolean")}, {"local_dir_enabled", unmasked("boolean")},
                                         {"local_dir", nullable_text}, {"external_resources_blocked", unmasked("boolean")},
                                         {"auth", text}});
  return json::array({
      tool("system_metrics", "Tells the disks of the server.", open_schema({{"path", {{"type", "string"}}}}),
           open_schema({{"system_drive", text}, {"disks", {{"type", "array"}, {"items", disk}}}, {"path_disk", disk}})),
      changing(tool("apply_logcfg", "Writes logcfg.xml.",
                    open_schema({{"conf_dir", {{"type", "string"}}}, {"content", {{"type", "string"}}}}, {"conf_dir", "content"}),
                    open_schema({{"logcfg_path", text}, {"previous_content", nullable_text}, {"written_sha256", text}})),
               "Запишет logcfg.xml.", "включится технологический журнал"),
      changing(tool("revert_logcfg", "Puts back the logcfg.xml there was before.",
                    open_schema({{"conf_dir", {{"type", "string"}}}, {"previous_content", {{"type", json::array({"string", "null"})}}},
                                 {"written_sha256", {{"type", "string"}}}},
                                {"conf_dir", "previous_content", "written_sha256"}),
                    open_schema({{"logcfg_path", text}, {"restored", unmasked("boolean")}, {"removed", unmasked("boolean")}})),
               "Вернёт прежний logcfg.xml.", "технологический журнал выключится"),
      tool("service_user_status", "Tells whether the service user exists.", base_input,
           open_schema({{"exists", unmasked("boolean")}, {"user_name", text}})),
      changing(tool("create_service_user", "Creates the service user.", base_input, open_schema({{"user_name", text}})),
               "Создаст служебного пользователя.", "в базе появится пользователь"),
      changing(tool("delete_service_user", "Deletes the service user.", base_input, open_schema({{"user_name", text}})),
               "Удалит служебного пользователя.", "пользователь будет удалён"),
      tool("test.connect_infobase", "Logs in to the infobase.", base_input,
           open_schema({{"connected", unmasked("boolean")}, {"auth", text}, {"password_rejected", unmasked("boolean")}})),
      tool("bsp_export_status", "Tells the export job of the infobase.", base_input, export_state),
      changing(tool("configure_bsp_export", "Turns the export job on.", base_input, open_schema({{"previous", export_state}})),
               "Включит выгрузку замеров.", "задание выгрузки будет включено"),
      changing(tool("disable_bsp_export", "Puts the export job back.", base_input, open_schema({{"previous", export_state}})),
               "Вернёт прежнюю выгрузку замеров.", "задание выгрузки будет возвращено"),
  });
}

// The SQL Server tools of the report's passport: the server's settings and
// its error log of a period.
Profile mssql() {
  // Starts from the shared database profile, so the probe tool, its reply and the health check are
  // already there. The rest is added on top: tools is an array and keeps the order of adding,
  // while replies is an object keyed by tool name.
  Profile out = db("1c-db-mssql", "test.connect_mssql", "Microsoft SQL Server");
  const json setting = object_schema({{"name", unmasked("string")}, {"value_in_use", unmasked("integer")}});
  out.tools.push_back(tool("server_settings", "Tells the server's version, processors, memory, tempdb files and settings.",
                           no_arguments(),
                           object_schema({{"settings", {{"type", "array"}, {"items", setting}}},
                                          {"tempdb_data_file_count", unmasked("integer")},
                                          {"cpu_count", unmasked("integer")},
                                          {"physical_memory_kb", unmasked("integer")},
                                          {"product_version", unmasked("string")},
                                          {"edition", unmasked("string")}})));
  // The limit must be at least 1 when given, and either time bound may be left out. The output
  // declares a "warning" that the stored reply below does not contain, which fits because no
  // output field is required.
  out.tools.push_back(tool("error_log", "Reads the server's error log between two local times.",
                           object_schema({{"limit", {{"type", "integer"}, {"minimum", 1}}},
                                          {"from", {{"type", "string"}}},
                                          {"to", {{"type", "string"}}}}),
                           object_schema({{"entries", {{"type", "array"},
                                                       {"items", object_schema({{"logged_at", unmasked("string")},
                                                                                {"text", masked("string", "freetext")}})}}},
                                          {"truncated", unmasked("boolean")},
                                          {"warning", masked("string", "freetext")},
                                          {"utc_offset_minutes", unmasked("integer")}})));
  // The three settings hold SQL Server's own default values, as on a server nobody has tuned. The
  // memory figure is in kilobytes: 33554432 / 1048576 gives 32 GiB.
  out.replies["server_settings"] =
      structured({{"settings", json::array({{{"name", "max server memory (MB)"}, {"value_in_use", 2147483647}},
                                            {{"name", "max degree of parallelism"}, {"value_in_use", 0}},
                                            {{"name", "cost threshold for parallelism"}, {"value_in_use", 5}}})},
                  {"tempdb_data_file_count", 1},
                  {"cpu_count", 16},
                  {"physical_memory_kb", 33554432},
                  {"product_version", "15.0.2000.5"},
                  {"edition", "Standard Edition (64-bit)"}});
  // The entry's time carries no zone, so utc_offset_minutes is what places it. With an offset of 0
  // the local time and UTC are the same.
  out.replies["error_log"] =
      structured({{"entries", json::array({{{"logged_at", "2026-01-01T09:15:00"}, {"text", "Login failed for user 'sa'."}}})},
                  {"truncated", false},
                  {"utc_offset_minutes", 0}});
  return out;
}

// Joins two sources of tools: three connection and search tools described here, and the setup
// tools appended from setup_tool_list(). Their replies differ too, since most of them only point
// to the test folder instead of holding a result.
Profile os() {
  // One output schema for both logins: SSH answers with "uname" and WinRM with "os_caption", and
  // neither field is required, so each reply fits.
  const json host_output = object_schema({{"hostname", masked("string", "pii.hostname")}, {"uname", unmasked("string")},
                                          {"os_caption", unmasked("string")}});
  const json text = unmasked("string");
  json tools = json::array({
      tool("test.connect_ssh", "Logs in over SSH.", no_arguments(), host_output),
      tool("test.connect_winrm", "Logs in over WinRM.", no_arguments(), host_output),
      tool("find_1c_paths", "Finds the 1C folders of the server.", no_arguments(),
           open_schema({{"platform_path", masked("string", "infra.file_path")},
                        {"techlog_dir", masked("string", "infra.file_path")},
                        {"logcfg_path", text},
                        {"logcfg_paths", {{"type", "array"}, {"items", text}}},
                        {"logcfg_content", {{"type", json::array({"string", "null"})}, {"x-qel-mask", {{"category", "none"}, {"reason", "служебное значение"}}}}},
                        {"techlog_dir_status", text},
                        {"techlog_files_after_config", unmasked("boolean")},
                        {"techlog_history_hours", unmasked("integer")},
                        {"techlog_events", {{"type", "array"}, {"items", text}}},
                        {"eventlog_dirs", {{"type", "array"},
                                           {"items", object_schema({{"path", masked("string", "infra.file_path")},
                                                                    {"infobase_id", unmasked("string")}})}}}})),
  });
  // The list is a temporary that lives until the loop ends, so its descriptors can be moved out
  // instead of copied.
  for (json& setup_tool : setup_tool_list()) tools.push_back(std::move(setup_tool));
  // Without a test folder in the script find_1c_paths keeps this answer.
  json replies{
      {"test.connect_ssh", structured({{"hostname", "srv-1c-01"}, {"uname", "Linux 6.1.0-18-amd64 x86_64"}})},
      {"test.connect_winrm", structured({{"hostname", "SRV-1C-01"}, {"os_caption", "Microsoft Windows Server 2019 Standard"}})},
      {"find_1c_paths", {{"from_server_root", true},
                         {"structured", {{"platform_path", "/opt/1cv8/x86_64/8.3.25.1394"},
                                         {"techlog_dir", "/var/log/1c/techlog"},
                                         {"eventlog_dirs", json::array({{{"path", "/home/usr1cv8/.1cv8/1C/1cv8/reg_1541/c3d4e5f6/1Cv8Log"},
                                                                         {"infobase_id", "c3d4e5f6-0000-4000-8000-000000000002"}}})}}}}},
  };
  // Builds the list anew because the entries of the first one were moved away. Each setup tool
  // gets only the marker, without a stored result to fall back on. find_1c_paths is not in this
  // list, so its fuller reply above is not overwritten.
  for (const json& setup_tool : setup_tool_list()) {
    replies[setup_tool["name"].get<std::string>()] = {{"from_server_root", true}};
  }
  return Profile{"1d-er", std::move(tools), std::move(replies), ok_health("os")};
}

// The smallest profile: one tool without arguments, one number as its answer, and a health check
// named "dump_root".
Profile metadata() {
  json tools = json::array({tool("metadata.dump_info", "Tells what the metadata dump holds.", no_arguments(),
                                 object_schema({{"objects", unmasked("integer")}}))});
  json replies{{"metadata.dump_info", structured({{"objects", 1200}})}};
  return Profile{"1c-metadata", std::move(tools), std::move(replies), ok_health("dump_root")};
}

}  // namespace

// The match is exact and case-sensitive. Each call builds a new profile, so the caller may move
// from it freely; an unknown id gives nothing, which main reports with exit code 2.
std::optional<Profile> profile_named(std::string_view id) {
  if (id == "generic") return generic();
  if (id == "1c-rac") return rac();
  if (id == "1c-db-pg") return db("1c-db-pg", "test.connect_db", "PostgreSQL");
  // Goes through mssql() and not straight to db(), because this server has two tools more than the
  // PostgreSQL one.
  if (id == "1c-db-mssql") return mssql();
  if (id == "1d-er") return os();
  if (id == "1c-metadata") return metadata();
  return std::nullopt;
}

std::optional<std::string> server_of_module(std::string_view module) {
  // Each id on the right has to be one that profile_named() knows; otherwise a known module would
  // end in main's unknown server error. "generic" has no module here and is reached by its id
  // alone.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> modules{{
      {"qel_mcp_1c_rac", "1c-rac"},
      {"qel_mcp_1c_db_pg", "1c-db-pg"},
      {"qel_mcp_1c_db_mssql", "1c-db-mssql"},
      {"qel_mcp_1c_os", "1d-er"},
      {"qel_mcp_1c_metadata", "1c-metadata"},
  }};
  for (const auto& [name, server] : modules) {
    if (name == module) return std::string(server);
  }
  // No match means the module cannot be imported as far as the fake is concerned: main then prints
  // Python's error and exits with 1.
  return std::nullopt;
}

}  // namespace qel_fake_mcp
