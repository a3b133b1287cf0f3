// The built qel-desktop with the fake servers, on the fake assistant
// service's session, the passwords its servers are handed stored in its
// profile.
#pragma once

#include <fmt/format.h>

#include <functional>

#include "fake_servers_program.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "service_calls.hpp"

namespace qel_desktop::testing {

// A cluster tool whose answer is text in a masked member, `note`, and an
// unmasked one, `plain`.
inline nlohmann::json noted_tool(const std::string& name) {
  using Json = nlohmann::json;
  const Json note = {{"type", "string"}, {"x-qel-mask", "freetext"}};
  const Json plain = {{"type", "string"}, {"x-qel-mask", "none"}};
  return {{"name", name},
          {"description", name},
          {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
          {"outputSchema", {{"type", "object"}, {"properties", {{"note", note}, {"plain", plain}}}}}};
}

class SessionProgram : public FakeServersProgram {
 protected:
  void TearDown() override {
    stop();
    FakeServersProgram::TearDown();
  }

  // Stores `secret` under `alias` in the machine's secret store with the
  // seeding tool, as a user would while the program runs.
  void seed_secret(const std::string& alias, const std::string& secret) {
    process::SpawnOptions o = options({"--alias", alias, "--from-env", "QEL_SEEDED"}, {{"QEL_SEEDED", secret}});
    o.program = qel_platform::testing::built_program("QEL_SEED_SECRET_BINARY");
    auto seeding = process::Child::spawn(o);
    ASSERT_TRUE(seeding.has_value());
    const auto status = seeding->wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->code, 0);
  }

  void stop() {
    link_.reset();
    if (program_) {
      program_->kill();
      program_->wait();
      program_.reset();
    }
  }

  // The started program and the link to its test bridge.
  void attach(process::Child child) {
    program_.emplace(std::move(child));
    const auto at = bridge_address(*program_);
    ASSERT_TRUE(at) << "no bridge address line";
    link_.emplace(*at);
  }

  // The program with `script` in a file (a listing of thousands is larger
  // than one environment value), its error stream kept.
  void launch(const Json& script, std::vector<std::string> args = {}) {
    const fs::path file = root_ / "script.json";
    std::ofstream(file) << script.dump();
    const char* path = std::getenv("PATH");
    auto o = options({}, {{"PATH", (root_ / "tools").string() + ":" + (path != nullptr ? path : "")},
                          {"QEL_FAKE_MCP_SCRIPT", file.string()}});
    o.args = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2>>\"$f\"", o.program.string(), stderr_path().string(), "--test-bridge"};
    for (std::string& arg : args) o.args.push_back(std::move(arg));
    o.program = "/bin/sh";
    auto child = process::Child::spawn(o);
    ASSERT_TRUE(child.has_value());
    attach(std::move(*child));
  }

  // The attached program on the service's session, the profile's `extra`
  // made once the access key is stored (it stores secrets of its own);
  // `connection` counts the service's connections, one a start.
  void join_session(const std::function<Json()>& extra, std::size_t connection = 0) {
    const std::string session_url = service_.url() + "/session";
    link_->request("qel/api_key.set", Json{{"api_key", "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe"}});
    link_->invoke("profile_set", Json{{"patch",
                                       {{"tenant_id", "default"},
                                        {"ws_endpoint", session_url},
                                        {"api_key_alias", "com.qel.default.api-key::primary"},
                                        {"extra", extra()}}}});
    link_->invoke("profile_commit", Json::object());
    link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(service_.wait_for_request(connection));
    ASSERT_TRUE(service_.wait_for_frames(connection, 1));
  }

  // The program with `script` on the service's session, the cluster's and
  // the infobase's administrator passwords stored in its profile.
  void open_with_passwords(const Json& script, const std::string& cluster_password, const std::string& infobase_password) {
    auto child = start(script);
    ASSERT_TRUE(child);
    ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
    join_session([&] {
      return Json{{"server_os", "linux"},
                  {"cluster_id", "cl-1"},
                  {"cluster_address", "srv-1c"},
                  {"cluster_admin_user", "adm"},
                  {"cluster_password_alias", store_secret(*link_, "cluster-password", "adm", cluster_password)},
                  {"infobase_admin_user", "ib_admin"},
                  {"infobase_password_alias", store_secret(*link_, "infobase-password", "ib_admin", infobase_password)}};
    });
  }

  // The service's call of a cluster tool under `call_id` and the frame that answers it.
  Json call_cluster(const std::string& call_id, const std::string& tool_name, const Json& args) {
    return answer_to(service_, 0, tool_call_envelope(call_id, "1c-rac", tool_name, args));
  }

  // The technological log's events once its index is built, as the service
  // gets them (at most `limit`): asked again until the index job is done.
  std::string techlog_events(int limit = 0) {
    const auto ask = [&](const std::string& tool_name, const Json& args) {
      return answer_to(service_, 0, tool_call_envelope(fmt::format("techlog-{}", ++techlog_calls_), "1c-techlog", tool_name, args));
    };
    const Json started = ask("index_techlog", Json::object());
    EXPECT_EQ(started.value("type", ""), "tool_result") << started.dump().substr(0, 500);
    for (int tries = 0; tries < 2000; ++tries) {
      const Json answer = ask("search_events", limit > 0 ? Json{{"limit", limit}} : Json::object());
      if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].dump(-1, ' ', false);
    }
    ADD_FAILURE() << "the technological log was never indexed";
    return "";
  }

  // The text of the service's next user message after the first `seen`,
  // once the user typed `text` in `session`.
  std::string user_message_sent(const std::string& session, const std::string& text, std::size_t seen) {
    link_->request("qel/user_message", Json{{"text", text}, {"session_id", session}});
    do {
      std::size_t found = 0;
      for (const std::string& frame_text : service_.texts(0)) {
        const Json frame = Json::parse(frame_text, nullptr, false);
        if (!frame.is_object() || frame.value("type", "") != "user_message") continue;
        if (found++ == seen) return frame["payload"].value("text", "");
      }
    } while (service_.wait_for_frames(0, service_.frames(0).size() + 1));
    ADD_FAILURE() << "the service never got " << text;
    return "";
  }

  qel_fakes::FakeAssistant service_;
  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;
  int techlog_calls_ = 0;
};

}  // namespace qel_desktop::testing
