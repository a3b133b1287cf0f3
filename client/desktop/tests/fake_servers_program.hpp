// The built qel-desktop with the fake MCP server standing in for the
// catalogue's servers (it is started as "python3 -m …"), its error stream
// kept in a file beside the daily log files.
#pragma once

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing {

class FakeServersProgram : public ProgramFixture {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    ProgramFixture::SetUp();
    fs::create_directories(root_ / "tools");
    fs::create_symlink(qel_fakes::mcp_server::program_path(), root_ / "tools" / "python3");
  }

  fs::path stderr_path() const { return root_ / "stderr.log"; }

  // The program with `script` for every fake server it starts; `env` on
  // top of the test's, the program started by the name `program` if given.
  std::optional<process::Child> start(const Json& script, std::map<std::string, std::string> env = {},
                                      const std::optional<fs::path>& program = std::nullopt) {
    const char* path = std::getenv("PATH");
    env["PATH"] = (root_ / "tools").string() + ":" + (path != nullptr ? path : "");
    env["QEL_FAKE_MCP_SCRIPT_JSON"] = script.dump();
    auto o = options({}, std::move(env));
    const std::string started = program ? program->string() : o.program.string();
    o.args = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2>>\"$f\"", started, stderr_path().string(), "--test-bridge"};
    o.program = "/bin/sh";
    auto child = process::Child::spawn(o);
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::string stderr_text() const { return file_text(stderr_path()); }

  static void set_profile(ShellLink& link, const Json& extra) {
    link.invoke("profile_set", Json{{"patch", {{"tenant_id", "default"},
                                               {"ws_endpoint", "wss://assistant.invalid/ws/session"},
                                               {"api_key_alias", "com.qel.default.api-key::primary"},
                                               {"extra", extra}}}});
    link.invoke("profile_commit", Json::object());
  }

  // The alias under which the secret was stored.
  static std::string store_secret(ShellLink& link, std::string_view purpose, std::string_view account, std::string_view secret) {
    const Json stored = link.request("qel/keychain.store", Json{{"tenant_id", "default"}, {"purpose", purpose}, {"account", account}, {"secret", secret}});
    return stored.is_object() ? stored.value("alias", "") : "";
  }
};

}  // namespace qel_desktop::testing
