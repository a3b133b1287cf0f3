// A data folder for qel-executor --collector run as a process: its committed
// profile and the environment that points the program at the folder.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/open.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_executor::main::testing {

// The committed profile of the client database with this `extra`.
inline void put_profile(const std::filesystem::path& qel_db, const nlohmann::json& extra) {
  auto handle = qel_exec_core::db::open_migrated(qel_db.string());
  ASSERT_TRUE(handle.has_value()) << handle.error();
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle->connection.get(),
                               "INSERT INTO profile(id, tenant_id, ws_endpoint, api_key_alias, extra_json, created_at, "
                               "updated_at) VALUES (1, 'local', 'wss://localhost/ws', '', ?1, "
                               "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                               -1, &statement, nullptr),
            SQLITE_OK);
  const auto text = extra.dump();
  sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
}

// The user data under <root>/local, the machine's under <root>/machine. The
// sanitizers' settings of a sanitized build reach the program too.
inline std::map<std::string, std::string> collector_environment(const std::filesystem::path& root,
                                                                const std::string& path = "/usr/bin:/bin") {
  std::map<std::string, std::string> environment{{"LOCALAPPDATA", (root / "local").string()},
                                                 {"PROGRAMDATA", (root / "machine").string()},
                                                 {"PATH", path},
                                                 {"NO_COLOR", "1"},
                                                 {"QEL_SENTRY_DSN", ""}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
  }
  return environment;
}

// qel-executor --collector in the environment given, its output but the
// log on stderr left unread.
inline std::optional<qel_platform::process::Child> spawn_collector(const std::map<std::string, std::string>& environment) {
  auto child = qel_platform::process::Child::spawn({.program = qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"),
                                                    .args = {"--collector"},
                                                    .inherit_environment = false,
                                                    .set_environment = environment,
                                                    .stdin_mode = qel_platform::process::Stdio::Null,
                                                    .stdout_mode = qel_platform::process::Stdio::Null});
  EXPECT_TRUE(child.has_value());
  if (!child) return std::nullopt;
  return std::move(*child);
}

}  // namespace qel_executor::main::testing
