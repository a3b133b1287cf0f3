// A scripted stand-in for the local MCP servers: see the README beside it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_server.hpp"
#include "profiles.hpp"
#include "wire.hpp"

namespace {

using nlohmann::json;

// The path variable wins over the inline one, and with neither set the script is an empty object,
// so the lookups below find nothing and the defaults stand. Malformed text makes json::parse
// throw, and an unreadable file does too, since it yields empty text; nothing here catches it.
json load_script() {
  if (const char* path = std::getenv("QEL_FAKE_MCP_SCRIPT")) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
  }
  if (const char* text = std::getenv("QEL_FAKE_MCP_SCRIPT_JSON")) return json::parse(text);
  return json::object();
}

// What Python prints when it cannot import the module it was asked to run.
int no_such_module(const std::string& module) {
  qel_fake_mcp::write_line(2, "Traceback (most recent call last):");
  qel_fake_mcp::write_line(2, "  File \"<frozen runpy>\", line 189, in _run_module_as_main");
  qel_fake_mcp::write_line(2, "ModuleNotFoundError: No module named '" + module + "'");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const json script = load_script();
  std::string server = "generic";
  if (const char* named = std::getenv("QEL_FAKE_MCP_SERVER")) server = named;
  // Stops one short of the end because "-m" needs a module name after it. The first "-m" decides,
  // and the arguments after its module name are not looked at.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "-m") continue;
    const auto module_server = qel_fake_mcp::server_of_module(argv[i + 1]);
    if (!module_server) return no_such_module(argv[i + 1]);
    server = *module_server;
    break;
  }
  // The script has the last word over "-m" and the environment, but an unknown module has already
  // returned above.
  if (script.contains("server") && script["server"].is_string()) server = script["server"].get<std::string>();
  auto profile = qel_fake_mcp::profile_named(server);
  if (!profile) {
    qel_fake_mcp::write_line(2, "ERROR:qel_fake_mcp:unknown server " + server);
    return 2;
  }
  return qel_fake_mcp::FakeServer(script, *std::move(profile)).run();
}
