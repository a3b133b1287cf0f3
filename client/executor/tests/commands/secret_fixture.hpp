// The secret-store commands over the real machine store in a temporary
// program data folder, registered on the harness's router; running local
// servers are fake MCP server processes in the launcher's registry.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/api_key_commands.hpp"
#include "commands/default_access.hpp"
#include "commands/harness.hpp"
#include "commands/infobase_admin.hpp"
#include "commands/infobase_db.hpp"
#include "commands/keychain.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::testing {

namespace fs = std::filesystem;

// Derived tests get a store, a harness with the five groups of secret commands registered, and
// fake servers. Everything is rebuilt for each test, and the environment is put back afterwards.
class SecretCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("qel-secret-cmds-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Both variables must be set before the store path is worked out and the harness is built, or
    // the test would use the machine's real folders.
    set_env("LOCALAPPDATA", (root_ / "local").string());
    set_env("PROGRAMDATA", (root_ / "machine").string());
    store = std::make_shared<qel_keyring::MachineKeyringStore>(qel_keyring::default_store_path().value());
    h.emplace();
    // The handlers and the launcher share one store object, so a secret saved by a command is the
    // one a launch reads. Both are set before the entries are built from this context.
    h->context.secrets = store;
    h->context.launcher.secret_store = store;
    const commands::Stamp stamp{h->clock, h->random};
    register_entries(commands::keychain::entries(h->context, stamp));
    register_entries(commands::api_key::entries(h->context, stamp));
    register_entries(commands::default_access::entries(h->context, stamp));
    register_entries(commands::infobase_admin::entries(h->context, stamp));
    register_entries(commands::infobase_db::entries(h->context, stamp));
  }

  // The order matters: the harness goes first, while the folder and variables its processes were
  // started with still exist. A variable that was unset before is unset again, not left as an
  // empty text.
  void TearDown() override {
    h.reset();  // ends the fake servers' processes
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }

  // The router's outcome, remembered for the leak search.
  IpcOutcome send(std::string type, Value payload) { return noted(h->send(std::move(type), std::move(payload))); }

  // A fake server process of the catalogue's id, running under the cache
  // key as if the launcher had started it with those secret aliases.
  void run_server(const std::string& mcp_id, const std::string& key, std::vector<std::string> aliases = {}) {
    namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
    launcher::LaunchSpec plan;
    plan.entry = qel_exec_core::local_catalog::find_catalog_entry(mcp_id).value();
    // The catalogue entry stays real except for its program, so the launch follows the normal path
    // but starts the fake server.
    plan.entry.program = qel_fakes::mcp_server::program_path();
    plan.config = plan.entry.default_config;
    auto started = h->run(launcher::launch(std::move(plan), h->timer));
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the server
    // absent.
    ASSERT_TRUE(started.has_value()) << mcp_id;
    auto& registry = *h->context.launcher.registry;
    // The generation is read just before registering, so the registry sees it as current.
    ASSERT_TRUE(registry.register_if_current(key, mcp_id, registry.current_generation(mcp_id), std::move(aliases), *started));
  }
  // Takes the cache key, which may carry a suffix after the server id.
  bool running(const std::string& key) const { return h->context.launcher.registry->lookup_server(key) != nullptr; }

  // Every text a test can see: log messages and fields, and the answers.
  bool leaked(std::string_view secret) const {
    // Looks for the secret as a substring, so it is also found inside a longer message. Only
    // answers that went through noted are searched; a test calling the harness directly must pass
    // the outcome to noted itself.
    for (const auto& event : h->logs->events()) {
      if (event.message.find(secret) != std::string::npos) return true;
      for (const auto& field : event.fields) {
        if (event.field_text(field.name).value_or("").find(secret) != std::string::npos) return true;
      }
    }
    for (const auto& answer : answers_) {
      if (answer.find(secret) != std::string::npos) return true;
    }
    return false;
  }

  // Records the payload as compact JSON, or the error's text on failure, and hands the outcome
  // back unchanged, so it can wrap any call.
  IpcOutcome noted(IpcOutcome outcome) {
    if (const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value)) {
      answers_.push_back(qel_base::json::write_compact(reply->envelope.payload));
    } else if (const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value)) {
      answers_.push_back(failure->error.text());
    }
    return outcome;
  }

  // A failed read also ends as nullopt, so this cannot tell a store error from a missing entry.
  std::optional<std::string> stored(const std::string& service, const std::string& account) {
    auto value = store->get(service, account);
    if (!value) return std::nullopt;
    return *value;
  }

  Value extra() { return Value::parse(h->column("SELECT extra_json FROM profile").at(0)); }
  // The messages logged, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : h->logs->events()) out.push_back(event.message);
    return out;
  }
  // Matches a whole message, unlike the substring search in leaked.
  bool logged(std::string_view message) const {
    const auto all = messages();
    return std::ranges::find(all, message) != all.end();
  }

  // Each row reads as "infobase/role", sorted by that joined text, so tests can compare the list
  // directly.
  std::vector<std::string> access_rows() { return h->column("SELECT infobase_id || '/' || role FROM access_checks ORDER BY 1"); }
  void put_check(const std::string& infobase, const std::string& role, bool own) {
    h->exec("INSERT INTO access_checks (infobase_id, role, state, account, own, detail, checked_at, source) VALUES ('" + infobase +
            "', '" + role + "', 'ok', 'u', " + (own ? "1" : "0") + ", NULL, '2026-01-01T00:00:00+00:00', 'check')");
  }

  std::shared_ptr<qel_keyring::MachineKeyringStore> store;
  // Optional because the harness may only be built after the environment is changed, and must end
  // before the folder is removed.
  std::optional<Harness> h;

  // Registers on the router, a type registered before taken over.
  void register_entries(commands::HandlerEntries entries) { h->run(register_all(std::move(entries))); }

 private:
  // The entries are taken by value so that they live in the coroutine's frame while it waits on
  // the router between registrations.
  boost::asio::awaitable<bool> register_all(commands::HandlerEntries entries) {
    for (auto& [type, handler] : entries) co_await h->router->register_owned(type, handler);
    co_return true;
  }
  void set_env(const std::string& name, const std::string& value) {
    // Only the first change of a name saves the old value; saving again would record the test's
    // own value as the one to restore. It is copied into a string at once because setenv may
    // invalidate the pointer from getenv.
    if (!saved_env_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }


  fs::path root_;
  // A nullopt value marks a variable that did not exist before the test.
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::vector<std::string> answers_;
};

}  // namespace qel_executor::testing
