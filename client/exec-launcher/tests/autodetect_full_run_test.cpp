// Whole runs against the scripted fake servers, each probe a real child
// process; the phase limit is cut short so a silent server costs a second.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/commands.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace std::chrono_literals;
using qel_exec_proto::IpcOutcome;

// The two native servers answer the qel/health method directly, so their script sits under
// "methods" and not under "tools" like the cluster and database scripts.
const Json kHealth{{"methods", {{"qel/health", {{"result", {{"status", "ok"}}}}}}}};

// The scripts of a healthy environment, by server.
std::map<std::string, Json> environment() {
  // A copy, because kHealth is const and the "server" entry has to be added to it.
  Json native = kHealth;
  native["server"] = "generic";
  // The keys are the server ids that run() uses to pick an override. An empty object scripts
  // nothing of its own; with it in place for 1d-er and 1c-metadata the full run still expects all
  // six phases to be ok.
  return {
      {"1c-rac", {{"tools", {{"test.connect_cluster", {{"structured", {{"rac_version", "8.3.25.1257"},
                                                                       {"cluster_id", "b2b3c4d5-0000-4000-8000-000000000001"},
                                                                       {"cluster_host", "srv-1c-01"},
                                                                       {"cluster_port", 1541}}}}}}}}},
      {"1d-er", Json::object()},
      {"1c-db-pg", {{"tools", {{"test.connect_db", {{"structured", {{"ok", true}, {"postgres_version", "15.5"}}}}}}}}},
      {"1c-eventlog", native},
      {"1c-techlog", native},
      {"1c-metadata", Json::object()},
  };
}

// Each run goes the way a real request does: envelope to command handler, handler to registry,
// then the finished job's status is read back as JSON. The database and the secret store belong to
// the fixture, so a second run in the same test starts with whatever the first one left there.
class FullRun : public ::testing::Test {
 protected:
  // Blocks until the job is over. The limit applies to each phase, so with 1 s the healthy phases
  // must also get their child processes answered within that second.
  Json run(const std::map<std::string, Json>& scripts, std::chrono::nanoseconds phase_limit) {
    auto probe = std::make_shared<mcp::LocalMcpProbe>(20s);
    // Every server id starts the same fake program; what tells the servers apart is the script
    // passed in the child's environment.
    for (const auto& [id, script] : scripts) {
      probe->overrides[id] = mcp::ServerOverride{qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
    }
    auto factory = std::make_shared<DefaultPhaseFactory>();
    factory->handles = {"default", probe, store_};
    // Fixed answers for the two paths keep the result independent of what is installed on the
    // machine running the tests.
    factory->rac_lookup = [] { return std::optional<std::string>("/opt/1cv8/x86_64/8.3.25.1257/rac"); };
    factory->index_path = [] { return std::filesystem::path("/data/techlog/techlog.duckdb"); };
    // A new registry for each run, over the same database, so job ids and statuses of an earlier
    // run are not visible to this one.
    service_ = new_job_registry(db_.shared(), factory, phase_limit);
    const auto handlers = commands::command_handlers(
        {service_, std::make_shared<qel_platform::testing::FakeClock>(), std::make_shared<qel_platform::testing::FakeRandom>(1)});
    const qel_exec_proto::Envelope request{{}, "qel/autodetect.run", std::nullopt, {}, std::nullopt, "2024-01-01T00:00:00Z",
                                           Json{{"tenant_id", "acme"},
                                                {"cluster_address", "srv-1c-01:1541"},
                                                {"cluster_admin", {{"login", "admin"}, {"password", "Kl4st3r"}}},
                                                {"os", {{"ssh_login", "usr1cv8"}, {"ssh_private_key", "KEY"}}},
                                                {"db", {{"login", "qel_ro"}, {"password", "DbP4ss"}}},
                                                {"dump_root", "/srv/dump"}}};
    // Filled by the completion handler below; if the handler never ran, value() throws and the
    // test fails there.
    std::optional<IpcOutcome> outcome;
    // An io_context that has run out of work stays stopped, and run() would then return at once.
    // Without the restart the second run in a test would do nothing.
    io_.restart();
    // The handler is taken by position, so qel/autodetect.run has to stay first in the list. An
    // exception rethrown in the completion handler comes out of io_.run() and fails the test.
    boost::asio::co_spawn(io_, handlers.front().second->handle(request), [&](std::exception_ptr e, IpcOutcome o) {
      if (e) std::rethrow_exception(e);
      outcome.emplace(std::move(o));
    });
    // Returns when no work is left, which covers the job as well as the reply. That is why the
    // status can be expected to be done right after it.
    io_.run();
    // The reply carries the job's id, and the phases come from the registry. std::get throws if
    // the outcome is anything but a Reply.
    const auto job_id = std::get<IpcOutcome::Reply>(outcome.value().value).envelope.payload.at("job_id").get<std::string>();
    const auto status = service_.registry->job_status(job_id);
    EXPECT_TRUE(status && status->done);
    return to_json(*status);
  }

  // First, so that it goes last: the jobs' strands live on it.
  boost::asio::io_context io_;
  testing::ClientDb db_;
  std::shared_ptr<testing::MemorySecretStore> store_ = std::make_shared<testing::MemorySecretStore>();
  // Declared last, so destroyed first: the service goes before the store, the database and the
  // io_context it works with.
  AutodetectService service_;
};

// Keyed by phase name, so that one comparison checks all six states and a mismatch prints the
// whole map.
std::map<std::string, std::string> states(const Json& status) {
  std::map<std::string, std::string> out;
  for (const auto& phase : status.at("phases")) out[phase.at("phase")] = phase.at("status").at("state");
  return out;
}

TEST_F(FullRun, TheFakeEnvironmentFillsTheDraft) {
  const Json status = run(environment(), 30s);
  EXPECT_EQ(states(status), (std::map<std::string, std::string>{
                                {"T1", "ok"}, {"T2", "ok"}, {"T3", "ok"}, {"T4", "ok"}, {"T5", "ok"}, {"T6", "ok"}}));
  const Json draft = db_.extra().at("autodetect");
  const Json& fields = draft.at("fields");
  // Presence alone is checked here, with the missing name in the message; a few exact values
  // follow below.
  for (const auto* name : {"platform_version", "cluster_id", "onec_cluster_host", "onec_cluster_port", "cluster_address", "rac_path",
                           "infobases", "dbms", "os_type", "os_description", "os_hostname", "platform_path", "techlog_dir",
                           "eventlog_dirs", "dbms_version", "dbms_read_only_ok", "eventlog_path", "eventlog_format_ok",
                           "techlog_dir_ok", "metadata_dump_ok"}) {
    EXPECT_TRUE(fields.contains(name)) << name;
  }
  EXPECT_EQ(fields.at("infobases")[0].at("db_server"), "srv-db-01");
  EXPECT_FALSE(fields.at("infobases")[0].contains("descr"));
  EXPECT_EQ(fields.at("eventlog_path"), "/home/usr1cv8/.1cv8/1C/1cv8/reg_1541/c3d4e5f6/1Cv8Log");
  EXPECT_EQ(fields.at("os_type"), "linux");
  // JSON arrays compare in order, so the sequence is fixed too: cluster, SSH, database. The
  // request names no infobase administrator, and no infobase alias appears.
  EXPECT_EQ(draft.at("aliases"), (Json{"com.qel.default.mcp-1c-rac::qel/1c-rac/cluster", "com.qel.default.mcp-1d-er::qel/1d-er/ssh",
                                      "com.qel.default.mcp-1c-db-pg::qel/1c-db-pg/qel_ro"}));
}

TEST_F(FullRun, ASilentClusterAndARefusingDatabase) {
  auto scripts = environment();
  // The tool never answers, so T1 runs into the 1 s limit. T2 needs T1 and T4 needs T2, hence both
  // are skipped, while the chain T3, T5, T6 goes on untouched.
  scripts["1c-rac"] = {{"tools", {{"test.connect_cluster", {{"silent", true}}}}}};
  auto refused = run(scripts, 1s);
  EXPECT_EQ(states(refused), (std::map<std::string, std::string>{
                                 {"T1", "timeout"}, {"T2", "skipped"}, {"T3", "ok"}, {"T4", "skipped"}, {"T5", "ok"}, {"T6", "ok"}}));
  EXPECT_EQ(store_->entries().size(), 1u) << "only the SSH key that T3 handed out stays";

  scripts = environment();
  // An error reply proves that the server was reached, so T4 must fail as auth_failure with
  // unreachable false.
  scripts["1c-db-pg"] = {{"tools", {{"test.connect_db", {{"error", {{"code", -32000}, {"message", "password authentication failed"},
                                                                     {"data", {{"qel_code", "QEL_E_AUTH_FAILED"}}}}}}}}}};
  const Json status = run(scripts, 30s);
  // Phases are listed from T1 to T6, so index 3 is T4.
  const Json t4 = status.at("phases")[3].at("status");
  EXPECT_EQ(t4, (Json{{"state", "failed"}, {"category", "auth_failure"}, {"unreachable", false}}));
  EXPECT_FALSE(store_->entries().contains("com.qel.default.mcp-1c-db-pg::qel/1c-db-pg/qel_ro")) << "removed at the run's end";
}

TEST_F(FullRun, AToolsOwnFailureIsNoAnswer) {
  auto scripts = environment();
  scripts["1c-rac"]["tools"]["infobase_info"] = {{"tool_error", "Ошибка: неверное имя или пароль"}};
  // A whole "result" in place of "structured", to set isError beside content that claims ok. The
  // flag must win: T4 is expected to fail in spite of "ok": true.
  scripts["1c-db-pg"] = {{"tools",
                          {{"test.connect_db",
                            {{"result", {{"structuredContent", {{"ok", true}, {"postgres_version", "15.5"}}},
                                         {"content", Json::array()},
                                         {"isError", true}}}}}}}};
  const Json status = run(scripts, 30s);
  EXPECT_EQ(status.at("phases")[3].at("status").at("state"), "failed");
  // Held by name, because `listed` is a reference into it and must not outlive the document.
  const Json extra = db_.extra();
  const Json& listed = extra.at("autodetect").at("fields").at("infobases");
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(listed.empty());
  for (const Json& infobase : listed) {
    // A missing admin_check is accepted, as is any state other than "ok". The contains() test
    // comes first because at() throws on a missing key.
    EXPECT_FALSE(infobase.contains("admin_check") && infobase.at("admin_check").at("state") == "ok") << infobase.dump();
  }
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
