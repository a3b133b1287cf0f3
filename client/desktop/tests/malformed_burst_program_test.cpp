// The same burst of malformed window commands, a 3.6 MB malformed consent
// answer among them, sent to the built program several times over the
// loopback bridge; after each burst the program must still answer
// qel/health, and its log must go on.
#include <gtest/gtest.h>

#include "fake_servers_program.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;

constexpr int kRounds = 6;

// Types whose malformed payloads are refused or read as nothing to do;
// none installs a service on this machine or opens a session.
constexpr const char* kTypes[] = {
    "qel/access.check",          "qel/access.status",           "qel/db.check_password",      "qel/db.odbc_drivers",
    "qel/keychain.store",        "qel/keychain.has",            "qel/keychain.delete",        "qel/profile.set_infobase_admin",
    "qel/profile.set_infobase_db", "qel/profile.set_default_access", "qel/profile.set_report_baseline",
    "qel/profile.set_techlog_dir", "qel/profile.techlog_index_status", "qel/setup.apply",        "qel/setup.undo",
    "qel/setup.verify",          "qel/setup.needs",             "qel/collector.status",       "qel/capabilities.detect",
    "qel/advisory.record",       "qel/advisory.latest",         "qel/mapping.list",           "qel/mapping.events_recent",
    "qel/report_summary.get",    "qel/report_summary.save",     "qel/wiki.read",              "qel/wiki.list_proposals",
    "qel/wiki.apply_proposal",   "qel/wiki.reject_proposal",    "qel/api_key.get",            "qel/user_message",
    "qel/disk_guard.status",     "qel/kb.has_pending_update",   "tool_call_local",            "confirmation_response",
};

std::vector<Json> malformed_payloads() {
  return {Json(nullptr), Json(1), Json("x"), Json::array({1, 2}), Json{{"bogus", true}, {"target", 7}}};
}

class MalformedBurst : public FakeServersProgram {
 protected:
  // Every malformed command of one burst, sent without waiting for answers.
  static void send_burst(ShellLink& link, const std::string& huge) {
    for (const char* type : kTypes) {
      for (const Json& payload : malformed_payloads()) link.send_ipc(type, payload);
    }
    link.send_ipc("confirmation_response", Json{{"request_id", huge}, {"confirmed", "maybe"}, {"timestamp", 5}});
    link.send("ipc_send", Json{{"request", 5}});
    link.send("ipc_send", Json{{"request", {{"type", "qel/health"}}}});
    link.send("profile_set", Json{{"patch", "x"}});
    link.send("no_such_command", Json::array());
  }
};

TEST_F(MalformedBurst, TheProgramKeepsAnsweringAfterEveryBurst) {
  auto program = start(Json::object());
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at) << "no bridge address line";
  // A read that waits longer than this is the freeze.
  ShellLink link(*at, std::chrono::seconds(60));
  const std::string huge(3'600'000, 'q');
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    send_burst(link, huge);
    const Json health = link.request("qel/health", Json::object());
    ASSERT_TRUE(health.is_object()) << health.dump();
  }
  const std::size_t before = count_in_log("\"level\"");
  EXPECT_TRUE(link.request("qel/access.status", Json::object()).is_object());
  EXPECT_TRUE(wait_for_log("\"level\"", before + 1, std::chrono::seconds(30)));
  program->kill();
  program->wait();
}

}  // namespace
}  // namespace qel_desktop::testing
