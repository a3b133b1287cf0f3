/*
 * Answers JSON-RPC requests read one a line from standard input, as a script and a profile direct.
 * Each request is first turned into a reply object that describes the answer; later steps fill in
 * placeholders or computed results, then the reply's actions and delay run around the sending. All
 * of this happens on one thread, so a slow reply holds back the requests after it. Lines received,
 * the parameters of initialize and deferred answers are kept between requests.
 */
#include "fake_server.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ranges>
#include <thread>

#include <fmt/format.h>

#include "actions.hpp"
#include "pg_connect.hpp"
#include "qel_fakes/quoted_forms.hpp"
#include "setup_tools.hpp"
#include "wire.hpp"

namespace qel_fake_mcp {

using nlohmann::json;

namespace {

// Gives a reference to a shared null when `object` is no object or lacks the name, so lookups can
// be nested without checks. Otherwise the reference points into `object`, which must outlive it.
const json& member(const json& object, const char* name) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(name);
  return it == object.end() ? none : *it;
}

json tool_result(const json& value) {
  return json{{"content", json::array({{{"type", "text"}, {"text", value.dump()}}})},
              {"structuredContent", value},
              {"isError", false}};
}

json tool_error(const std::string& text) {
  return json{{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

json echo_of(const std::string& method, const json& params) {
  if (method != "tools/call") return params;
  const json& meta = member(params, "_meta");
  // `has_meta` tells a `_meta` sent as null from one not sent, as `meta` is null in both cases.
  return tool_result(json{{"arguments", member(params, "arguments")},
                          {"meta", meta},
                          {"has_meta", params.is_object() && params.contains("_meta")}});
}

// A reply with "once" applies while its marker file is missing, and makes it.
bool applies(const json& reply) {
  const json& marker = member(reply, "once");
  if (!marker.is_string()) return true;
  // The marker is a file, so it still counts after the server is restarted. Asking has the side
  // effect of creating it, so this must be called just once for each request.
  const std::filesystem::path path = marker.get<std::string>();
  if (std::filesystem::exists(path)) return false;
  std::ofstream{path};
  return true;
}

// Every descriptor this process holds ("0 -> pipe:[123]"), but the one
// that lists them.
json open_descriptors() {
  json out = json::array();
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return out;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) continue;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + name, ec);
    out.push_back(name + " -> " + (ec ? std::string("?") : target.string()));
  }
  ::closedir(folder);
  return out;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// Placeholder → what it becomes.
using Quotes = std::vector<std::pair<std::string, std::string>>;

// Walks arrays and objects to any depth and rewrites the string values; member names stay as they
// are.
void put_quotes(json& value, const Quotes& quotes) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (const auto& [from, to] : quotes) replace_all(text, from, to);
    value = std::move(text);
  } else if (value.is_structured()) {
    for (json& item : value) put_quotes(item, quotes);
  }
}

// The login the server was handed: its settings' "user", else the first
// member that ends in "_user".
std::string handed_login(const json& config) {
  if (!config.is_object()) return {};
  if (const json& user = member(config, "user"); user.is_string()) return user.get<std::string>();
  // Members come sorted by name, so "admin_user" wins over "db_user" whatever order they were sent
  // in.
  for (const auto& [name, value] : config.items()) {
    if (name.ends_with("_user") && value.is_string()) return value.get<std::string>();
  }
  return {};
}

// As a driver quotes the password it was given: the reply's texts with
// "{qel_secrets}" as the secrets initialize handed over, in JSON,
// "{qel_secret_values}" as their values, one space apart,
// "{qel_secret_values:<form>}" as their forms (`quoted_form`) and
// "{qel_basic}" as Basic headers of the login and each value, one a line.
json quoting_secrets(json reply, const json& initialize_params) {
  const json& secrets = member(member(initialize_params, "_meta"), "qel_secrets");
  const std::string login = handed_login(member(member(initialize_params, "_meta"), "qel_config"));
  std::vector<std::string> values;
  if (secrets.is_object()) {
    for (const json& value : secrets) {
      if (value.is_string()) values.push_back(value.get<std::string>());
    }
  }
  // Joins one form of each value, with the separator only between them: "a" and "b" with a space
  // give "a b".
  const auto joined = [&](const std::string& separator, const auto& form_of) {
    std::string out;
    for (const std::string& value : values) out += (out.empty() ? "" : separator) + form_of(value);
    return out;
  };
  Quotes quotes = {{"{qel_secrets}", secrets.dump()},
                   {"{qel_secret_values}", joined(" ", [](const std::string& v) { return v; })},
                   {"{qel_basic}", joined("\n", [&](const std::string& v) { return "Basic " + qel_fakes::mcp_server::base64_of(login + ":" + v); })}};
  for (const std::string_view form : qel_fakes::mcp_server::quoted_form_names()) {
    // Doubled braces are literal ones in fmt, so the form "hex" gives the placeholder
    // "{qel_secret_values:hex}". The closing brace keeps it apart from the plain
    // "{qel_secret_values}".
    quotes.push_back({fmt::format("{{qel_secret_values:{}}}", form),
                      joined("\n", [&](const std::string& v) { return qel_fakes::mcp_server::quoted_form(form, v); })});
  }
  reply.erase("quote_secrets");
  // The whole reply is rewritten, its "before" and "after" actions included, so a script can also
  // put a secret on the error stream or in a file.
  put_quotes(reply, quotes);
  return reply;
}

// As a server quotes what it was asked: the reply's texts with
// "{arg:<name>}" as the call's string argument of that name.
json quoting_arguments(json reply, const json& params) {
  Quotes quotes;
  const json& arguments = member(params, "arguments");
  if (arguments.is_object()) {
    for (const auto& [name, value] : arguments.items()) {
      // Placeholders for arguments that are not strings, or were not given, stay in the text as
      // written.
      if (value.is_string()) quotes.push_back({"{arg:" + name + "}", value.get<std::string>()});
    }
  }
  reply.erase("quote_arguments");
  put_quotes(reply, quotes);
  return reply;
}

}  // namespace

int FakeServer::run() {
  // Runs before the first read, so a script can make the server fail or hang before it has seen
  // initialize.
  run_actions(member(script_, "on_start"));
  std::string line;
  while (std::getline(std::cin, line)) handle(line);
  const json& on_eof = member(script_, "on_eof");
  run_actions(on_eof);
  return 0;
}

void FakeServer::handle(const std::string& line) {
  // Stored before parsing, so lines that are not valid JSON are kept as well.
  received_.push_back(line);
  // Every line read, for tests that look at what the servers were given.
  if (const json& journal = member(script_, "journal"); journal.is_string()) {
    std::ofstream(journal.get<std::string>(), std::ios::app) << line << '\n';
  }
  // With exceptions off, bad JSON yields a discarded value, which is no object. Such lines, and
  // messages without a method, get no answer.
  json message = json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("method")) return;
  const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : std::string();
  // A message without an id is a notification: its scripted actions run, but nothing is sent back.
  if (!message.contains("id")) {
    run_actions(member(member(script_, "notifications"), method.c_str()));
    return;
  }
  answer_request(message);
}

// Looks a tool call up under the script's "tools" by tool name and any other request under
// "methods". An entry that is missing, or whose "once" marker exists, gives way to the default
// reply.
json FakeServer::reply_for(const std::string& method, const json& params) const {
  const json& scripted = method == "tools/call"
                             ? member(member(script_, "tools"), member(params, "name").is_string()
                                                                     ? member(params, "name").get_ref<const std::string&>().c_str()
                                                                     : "")
                             : member(member(script_, "methods"), method.c_str());
  if (!scripted.is_object() || !applies(scripted)) return default_reply(method, params);
  if (member(scripted, "builtin") != true) return scripted;
  // The built-in answer with the script's actions around it.
  json reply = default_reply(method, params);
  // Just these members are taken over from the script; the answer itself stays the built-in one.
  for (const char* name : {"before", "after", "delay_ms", "quote_secrets"}) {
    if (scripted.contains(name)) reply[name] = scripted[name];
  }
  return reply;
}

// For a tool call the profile's reply comes first, then an echo for a tool the script added, then
// an error. Other methods go to `builtin_result`, whose null means that the method is unknown.
json FakeServer::default_reply(const std::string& method, const json& params) const {
  if (method == "tools/call") {
    const json& name = member(params, "name");
    if (name.is_string()) {
      const json& reply = member(profile_.replies, name.get_ref<const std::string&>().c_str());
      if (reply.is_object()) return reply;
      if (listed_extra(name)) return json{{"echo", true}};
    }
    return json{{"error", {{"code", -32602}, {"message", "unknown tool"}}}};
  }
  json result = builtin_result(method, params);
  if (result.is_null()) return json{{"error", {{"code", -32601}, {"message", "Method not found"}}}};
  return json{{"result", std::move(result)}};
}

bool FakeServer::listed_extra(const json& name) const {
  const json& extra = member(script_, "extra_tools");
  // Without "extra_tools" this is the shared null, which iterates as empty, so the answer is
  // false.
  return std::any_of(extra.begin(), extra.end(), [&](const json& tool) { return member(tool, "name") == name; });
}

// A setup tool's answer from the test folder, with the script's actions
// around it; computed, and so written, before those actions run.
json FakeServer::server_root_reply(json reply, const json& params) const {
  reply.erase("from_server_root");
  const json& name = member(params, "name");
  const std::string tool = name.is_string() ? name.get<std::string>() : std::string();
  // A computed answer comes first, then the script's "structured", then an echo for an added tool,
  // and last the unknown-tool error.
  if (auto computed = setup_tools::reply(tool, member(params, "arguments"), script_)) {
    // Removed before the merge, as `send_reply` would prefer a left-over scripted value to a
    // computed "tool_error".
    reply.erase("structured");
    reply.update(*computed);
  } else if (!reply.contains("structured") && listed_extra(name)) {
    reply["echo"] = true;
  } else if (!reply.contains("structured")) {
    reply["error"] = json{{"code", -32602}, {"message", "unknown tool"}};
  }
  return reply;
}

json FakeServer::builtin_result(const std::string& method, const json& params) const {
  if (method == "initialize") {
    return json{{"protocolVersion", "2024-11-05"},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "qel-fake-" + profile_.id}, {"version", "0.0.1"}}},
                {"echo", params}};
  }
  if (method == "tools/list") {
    json tools = profile_.tools;
    // A script's entry replaces the profile's tool of that name.
    for (const json& extra : member(script_, "extra_tools")) {
      // Works on a copy of the profile's list: a match is replaced in place and keeps its
      // position, while a new tool goes to the end.
      auto same = std::find_if(tools.begin(), tools.end(), [&](const json& tool) { return member(tool, "name") == member(extra, "name"); });
      if (same != tools.end()) *same = extra;
      else tools.push_back(extra);
    }
    return json{{"tools", std::move(tools)}};
  }
  if (method == "qel/health") return profile_.health;
  // Includes the line that asks, since `handle` stores it first: asked as the third line, it
  // returns three.
  if (method == "fake/received") return json{{"lines", received_}};
  if (method == "fake/descriptors") return json{{"descriptors", open_descriptors()}};
  return nullptr;
}

void FakeServer::answer_request(const json& request) {
  const std::string method = request["method"].is_string() ? request["method"].get<std::string>() : std::string();
  const json& params = member(request, "params");
  // Kept before the reply is chosen, so that the answer to initialize can already quote the
  // secrets it brought.
  if (method == "initialize") initialize_params_ = params;
  json reply = reply_for(method, params);
  // Replaces the whole reply, so the steps below see the members of the connection's result, not
  // the script's.
  if (member(reply, "pg_connect") == true) reply = pg_connect(initialize_params_);
  if (member(reply, "quote_secrets") == true) reply = quoting_secrets(std::move(reply), initialize_params_);
  // Comes after the secrets are filled in, so a placeholder such as "{qel_secrets}" inside an
  // argument is quoted back as it is, not expanded.
  if (member(reply, "quote_arguments") == true) reply = quoting_arguments(std::move(reply), params);
  if (member(reply, "from_server_root") == true) reply = server_root_reply(std::move(reply), params);
  run_actions(member(reply, "before"));
  int delay = member(reply, "delay_ms").is_number_integer() ? member(reply, "delay_ms").get<int>() : 0;
  // The script's general latency applies to tool calls and health checks whose reply sets no
  // delay. With "latency_ms" 50, a "delay_ms" of 200 waits 200, and one of 0 still waits 50.
  if (delay == 0 && (method == "tools/call" || method == "qel/health") && member(script_, "latency_ms").is_number_integer()) {
    delay = member(script_, "latency_ms").get<int>();
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  send_reply(reply, request);
  run_actions(member(reply, "after"));
}

void FakeServer::send_reply(const json& reply, const json& request) {
  const std::string method = request["method"].is_string() ? request["method"].get<std::string>() : std::string();
  const json& params = member(request, "params");
  // Nothing is written, yet the caller still runs the "after" actions. A release asked for in the
  // same reply does not happen either.
  if (member(reply, "silent") == true) return;
  std::string line;
  if (const json& raw = member(reply, "raw"); raw.is_string()) {
    // Sent as it stands, so a script can produce lines that are not JSON or not valid answers.
    line = raw.get<std::string>();
  } else {
    // A reply may carry its own id, which lets a script answer with one the caller never used.
    json answer{{"jsonrpc", "2.0"}, {"id", reply.contains("id") ? reply["id"] : request["id"]}};
    // The first member present decides: a reply with both "error" and "result" sends the error.
    // With none of them the result is an empty object.
    if (const json& error = member(reply, "error"); !error.is_null()) answer["error"] = error;
    else if (const json& structured = member(reply, "structured"); !structured.is_null()) answer["result"] = tool_result(structured);
    else if (const json& text = member(reply, "tool_error"); text.is_string()) answer["result"] = tool_error(text.get<std::string>());
    else if (member(reply, "echo") == true) answer["result"] = echo_of(method, params);
    else if (reply.contains("result")) answer["result"] = reply["result"];
    else answer["result"] = json::object();
    line = answer.dump();
  }
  // The finished line waits until a later reply that is not itself deferred releases it.
  if (member(reply, "defer") == true) {
    deferred_.push_back(std::move(line));
    return;
  }
  write_line(STDOUT_FILENO, line);
  if (member(reply, "release_deferred") == true) {
    // The releasing answer goes out first, then the held ones, newest first: with 1 and 2 deferred
    // and 3 releasing, the caller reads 3, 2, 1.
    for (const std::string& held : std::views::reverse(deferred_)) write_line(STDOUT_FILENO, held);
    deferred_.clear();
  }
}

}  // namespace qel_fake_mcp
