#include "command_fixture.hpp"

namespace qel_desktop::testing {
namespace {

using commands::find_command;
using commands::WindowCommand;

TEST(FindCommandTest, MatchesTheTenNamesExactly) {
  struct Case {
    const char* name;
    std::optional<WindowCommand> command;
  };
  for (const Case& c : {Case{"ipc_send", WindowCommand::IpcSend}, Case{"profile_get", WindowCommand::ProfileGet},
                        Case{"profile_set", WindowCommand::ProfileSet},
                        Case{"profile_commit", WindowCommand::ProfileCommit},
                        Case{"profile_set_secret_alias", WindowCommand::ProfileSetSecretAlias},
                        Case{"profile_set_cluster_admin_user", WindowCommand::ProfileSetClusterAdminUser},
                        Case{"qel_ws_ensure_started", WindowCommand::WsEnsureStarted},
                        Case{"qel_program_log_digest", WindowCommand::ProgramLogDigest},
                        Case{"qel_open_logs_folder", WindowCommand::OpenLogsFolder},
                        Case{"qel_debug_copy_trace", WindowCommand::DebugCopyTrace}, Case{"IPC_SEND", std::nullopt},
                        Case{"ipc_send ", std::nullopt}, Case{"profile_", std::nullopt}, Case{"profile_gets", std::nullopt},
                        Case{"", std::nullopt}, Case{"profile_set_cluster_admin_users", std::nullopt}}) {
    EXPECT_EQ(find_command(c.name), c.command) << '"' << c.name << '"';
  }
}

class ProfileCommandsTest : public CommandFixture {};

const Value kIdentity = {{"tenant_id", "t1"}, {"ws_endpoint", "wss://svc.example/ws/session"}, {"api_key_alias", "com.qel.t1.api-key::primary"}};

TEST_F(ProfileCommandsTest, DraftIsMadeChangedAndCommitted) {
  auto absent = call("profile_get");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(*absent, (Value{{"commit_state", "absent"}, {"profile", nullptr}}));
  EXPECT_EQ(call("profile_set_secret_alias", {{"key", "db_password_alias"}, {"alias", "com.qel.t1.db-password::sa"}}).error(),
            "profile not initialized");

  auto incomplete = call("profile_set", {{"patch", {{"tenant_id", "t1"}}}});
  ASSERT_FALSE(incomplete);
  auto draft = call("profile_set", {{"patch", kIdentity}});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ((*draft)["commit_state"], "draft");

  auto user = call("profile_set_cluster_admin_user", {{"user", "  admin\t"}});
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ((*user)["extra"]["cluster_admin_user"], "admin");
  auto cleared = call("profile_set_cluster_admin_user", {{"user", "   "}});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE((*cleared)["extra"].contains("cluster_admin_user"));

  auto committed = call("profile_commit");
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(call("profile_commit"), committed);
  auto locked = call("profile_set", {{"patch", {{"env_name", "x"}}}});
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().find("code=-32602"), std::string::npos) << locked.error();
  EXPECT_EQ(call("profile_set", {{"patch", "not an object"}}).error().rfind("invalid args `patch`", 0), 0u);
}

TEST_F(ProfileCommandsTest, SecretAliasTakesOnlyAliasKeysAndAliasForms) {
  ASSERT_TRUE(call("profile_set", {{"patch", kIdentity}}));
  struct Case {
    const char* key;
    const char* alias;
    bool stored;
  };
  for (const Case& c : {Case{"cluster_password_alias", "com.qel.t1.cluster-password::admin", true},
                        Case{"db_password_alias", "com.qel.t1.db-password::sa", true},
                        Case{"ssh_key_alias", "com.qel.t1.ssh-key::root", true},
                        Case{"rac_path", "/tmp/evil::x", false}, Case{"index_db_path", "a::b", false},
                        Case{"dump_root", "a::b", false}, Case{"db_password_alias", "no-separator", false},
                        Case{"db_password_alias", "::account", false}, Case{"db_password_alias", "service::", false},
                        Case{"db_password_alias", "", false}}) {
    auto answer = call("profile_set_secret_alias", {{"key", c.key}, {"alias", c.alias}});
    EXPECT_EQ(answer.has_value(), c.stored) << c.key << " = " << c.alias;
    auto now = call("profile_get");
    ASSERT_TRUE(now);
    const auto& extra = (*now)["profile"]["extra"];
    EXPECT_EQ(extra.contains(c.key) && extra[c.key] == c.alias, c.stored) << c.key;
  }
}

class IpcSendTest : public CommandFixture {};

TEST_F(IpcSendTest, UnreadableRequestRejectsAndUnknownTypeAnswersAnError) {
  for (const Value& bad : {Value("text"), Value(5), Value{{"msg_id", "x"}}}) {
    auto answer = call("ipc_send", {{"request", bad}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("QEL_E_INVALID_MESSAGE: ", 0), 0u) << answer.error();
  }
  const Value request = {{"msg_id", "4f1c1e52-8a8f-4e4b-9d59-0c2d3b4a5e6f"}, {"type", "qel/nothing.here"},
                         {"session_id", nullptr}, {"trace_id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                         {"in_reply_to", nullptr}, {"ts", "2026-12-19T10:00:00Z"}, {"payload", Value::object()}};
  auto answer = call("ipc_send", {{"request", request}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["kind"], "error");
  const auto& envelope = (*answer)["envelope"];
  EXPECT_EQ(envelope["type"], "ipc_error");
  EXPECT_EQ(envelope["in_reply_to"], request["msg_id"]);
  EXPECT_EQ(envelope["trace_id"], request["trace_id"]);
  EXPECT_EQ(envelope["session_id"], nullptr);
  EXPECT_NE(envelope["msg_id"], request["msg_id"]);
  EXPECT_EQ(envelope["payload"]["error_code"], "QEL_E_INVALID_MESSAGE");
  EXPECT_EQ(envelope["payload"]["fatal"], false);
  EXPECT_EQ(envelope["payload"]["retryable"], false);
}

TEST_F(IpcSendTest, ExecutorTypesAreServed) {
  const auto request = [](std::string type) {
    return Value{{"msg_id", "4f1c1e52-8a8f-4e4b-9d59-0c2d3b4a5e6f"}, {"type", type}, {"session_id", nullptr},
                 {"trace_id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}, {"in_reply_to", nullptr},
                 {"ts", "2026-12-19T10:00:00Z"}, {"payload", Value::object()}};
  };
  auto health = call("ipc_send", {{"request", request("qel/health")}});
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ((*health)["kind"], "reply") << health->dump();
  EXPECT_EQ((*health)["envelope"]["type"], "qel/health.result");
  EXPECT_EQ((*health)["envelope"]["payload"]["status"], "ok");
  EXPECT_EQ((*health)["envelope"]["in_reply_to"], "4f1c1e52-8a8f-4e4b-9d59-0c2d3b4a5e6f");
}

class SessionStartTest : public CommandFixture {
 protected:
  void store_key() { ASSERT_TRUE(state_.secrets->set("com.qel.default.api-key", "primary", "abcdefgh.0123456789abcdef0123456789abcdef")); }
};

TEST_F(SessionStartTest, NeedsTheStoredKeyAndASafeAddress) {
  auto no_key = call("qel_ws_ensure_started", {{"wsUrl", "wss://svc.example/ws/session"}});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "QEL_E_AUTH_INVALID: api_key not found in keyring; user must log in first");
  EXPECT_FALSE(state_.session->running());

  store_key();
  auto clear_text = call("qel_ws_ensure_started", {{"wsUrl", "ws://svc.example/ws/session"}});
  ASSERT_FALSE(clear_text);
  EXPECT_EQ(clear_text.error().rfind("QEL_E_INVALID_ARGS: ", 0), 0u) << clear_text.error();
  EXPECT_FALSE(state_.session->running());
  EXPECT_FALSE(call("qel_ws_ensure_started", {{"wsUrl", 5}}));
}

TEST_F(SessionStartTest, StartsAgainAfterTheLoopEnded) {
  store_key();
  ASSERT_TRUE(call("qel_ws_ensure_started", {{"wsUrl", "ws://127.0.0.1:9/ws/session"}}));
  // The refused key ends the loop; the link then lets a new start through.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state_.session->running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(state_.session->running());
  EXPECT_EQ(connects_->load(), 1);
  ASSERT_TRUE(call("qel_ws_ensure_started", {{"wsUrl", "ws://127.0.0.1:9/ws/session"}}));
  while (connects_->load() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(connects_->load(), 2);
}

class DiagnosisCommandsTest : public CommandFixture {};

TEST_F(DiagnosisCommandsTest, LogsFolderIsMadeAndOpenedAndTraceIsCopied) {
  auto opened = call("qel_open_logs_folder");
  ASSERT_TRUE(opened) << opened.error();
  const auto logs = root_ / "local" / "com.qel.desktop" / "logs";
  EXPECT_TRUE(fs::is_directory(logs));
  ASSERT_EQ(window_.opened.size(), 1u);
  EXPECT_EQ(window_.opened[0], logs.string());

  auto trace = call("qel_debug_copy_trace");
  ASSERT_TRUE(trace);
  auto document = qel_base::json::parse(trace->get<std::string>());
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["frame_count"], 0);
  EXPECT_EQ((*document)["frames"], Value::array());

  auto digest = call("qel_program_log_digest");
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ((*digest)["groups"], Value::array());
  EXPECT_EQ((*digest)["omitted_records"], 0);
}

}  // namespace
}  // namespace qel_desktop::testing
