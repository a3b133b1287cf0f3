// The five commands of the wizard over the service, with every server
// scripted in process and time moved by the test.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/commands.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_launcher::autodetect::commands {
namespace {

using namespace autodetect::testing;
using namespace std::chrono_literals;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcError;
using qel_exec_proto::IpcOutcome;
using qel_observability::Level;

// The fixture's rac lookup returns this path, and a full run must report it unchanged as rac_path.
constexpr const char* kRac = "/opt/1cv8/x86_64/8.3.25.1257/rac";
// These are the names under which a run puts its secrets into the store. The tests compare them as
// sorted lists, so the order of the expected lists follows the text of the aliases, not the order
// of the phases.
constexpr const char* kClusterAlias = "com.qel.default.mcp-1c-rac::qel/1c-rac/cluster";
constexpr const char* kInfobaseAlias = "com.qel.default.mcp-1c-rac::qel/1c-rac/infobase";
constexpr const char* kSshAlias = "com.qel.default.mcp-1d-er::qel/1d-er/ssh";
constexpr const char* kWinrmAlias = "com.qel.default.mcp-1d-er::qel/1d-er/winrm";
constexpr const char* kDbAlias = "com.qel.default.mcp-1c-db-pg::qel/1c-db-pg/qel_ro";

// Every server answers as a healthy environment would.
std::map<std::string, Reply> healthy_environment() {
  // Replies are keyed by the name of the call, so a test can break one server by replacing one
  // entry and leave the rest healthy. The id "ib-1" appears both in the infobase list and in
  // eventlog_dirs; that match is what lets a run settle on one event log path.
  return {
      {"test.connect_cluster",
       answer(Json{{"rac_version", "8.3.25.1257"}, {"cluster_id", "c-1"}, {"cluster_host", "srv01"}, {"cluster_port", 1541}})},
      {"infobase_list", answer(Json{{"infobases", Json::array({{{"id", "ib-1"}, {"name", "buh"}, {"descr", "Бухгалтерия"}}})}})},
      {"infobase_info", answer(Json{{"dbms", "PostgreSQL"}, {"db_server", "db01"}, {"db_name", "buh"}})},
      {"test.connect_ssh", answer(Json{{"uname", "Linux 6.1"}, {"hostname", "srv01"}})},
      {"test.connect_winrm", answer(Json{{"os_caption", "Windows Server 2019"}, {"hostname", "SRV01"}})},
      {"find_1c_paths", answer(Json{{"platform_path", "/opt/1cv8/x86_64/8.3.25.1257"},
                                    {"techlog_dir", "/var/log/1c"},
                                    {"eventlog_dirs", Json::array({{{"path", "/srv/reg/ib-1/1Cv8Log"}, {"infobase_id", "ib-1"}}})}})},
      {"test.connect_db", answer(Json{{"ok", true}, {"postgres_version", "16.2"}})},
      {"qel/health", answer(Json{{"status", "ok"}})},
  };
}

// Each account has its own secret, so the contents of the store show which one ended up under
// which alias. Both SSH and WinRM logins are given, which lets a test refuse one and see the other
// used.
Json run_payload() {
  return Json{{"tenant_id", "acme"},
              {"cluster_address", "srv01:1541"},
              {"cluster_admin", {{"login", "admin"}, {"password", "Kl4st3r"}}},
              {"infobase_admin", {{"login", "ibadmin"}, {"password", "1bP4ss"}}},
              {"os", {{"ssh_login", "usr1cv8"}, {"ssh_private_key", "KEY"}, {"winrm_login", "Administrator"}, {"winrm_password", "W1nrm"}}},
              {"db", {{"login", "qel_ro"}, {"password", "DbP4ss"}}},
              {"dump_root", "/srv/dump"}};
}

// Requests go straight to the command handlers as envelopes, with no transport in between. The
// service, the probe and the jobs share one manual timer, so limits and delays pass without real
// waiting.
class Commands : public ::testing::Test {
 protected:
  // Tests may call this again after SetUp to get a service with other replies. It replaces the
  // probe, the service and the handlers but keeps the database, the timer and whatever store_
  // holds at that moment, so a test that wants an empty store must replace store_ first.
  void start_service(std::map<std::string, Reply> replies) {
    probe_ = std::make_shared<FakeProbe>(timer_, by_name(std::move(replies)));
    auto factory = std::make_shared<DefaultPhaseFactory>();
    factory->handles = {"default", probe_, store_};
    factory->timer = timer_;
    // The lookup and the index path are stubbed, so the results do not depend on what is installed
    // on the machine running the tests.
    factory->rac_lookup = [] { return std::optional<std::string>(kRac); };
    factory->index_path = [] { return std::filesystem::path("/data/techlog/techlog.duckdb"); };
    // The 30 seconds are the time a phase may take: a cluster that never answers ends as "timeout"
    // after exactly that long on the manual timer.
    service_ = new_job_registry(db_.shared(), factory, 30s, timer_, clock_);
    // Assigning by type replaces the handlers of an earlier service, so later requests reach the
    // new one.
    for (auto& [type, handler] : command_handlers({service_, clock_, random_})) handlers_[type] = handler;
  }
  void SetUp() override { start_service(healthy_environment()); }

  // Runs one command to its outcome. The ids and the timestamp are fixed, and the trace id ending
  // in "aa" is the one the log checks look for.
  IpcOutcome send(const std::string& type, Json payload = Json::object()) {
    const Envelope request{qel_base::Uuid::parse("00000000-0000-4000-8000-000000000001").value(), type, std::nullopt,
                           qel_base::Uuid::parse("00000000-0000-4000-8000-0000000000aa").value(), std::nullopt,
                           "2024-01-01T00:00:00Z", std::move(payload)};
    // The completion callback writes to this local by reference, so the function must not return
    // before the callback has run. The condition given to drive waits for exactly that.
    std::optional<IpcOutcome> outcome;
    boost::asio::co_spawn(io_, handlers_.at(type)->handle(request), [&](std::exception_ptr e, IpcOutcome o) {
      // Rethrowing brings an exception from the handler out through the event loop, where it fails
      // the test instead of being lost.
      if (e) std::rethrow_exception(e);
      outcome.emplace(std::move(o));
    });
    drive(io_, *timer_, [&] { return outcome.has_value(); });
    return std::move(outcome.value());
  }
  // A function that returns a value cannot use ASSERT, so a wrong outcome is recorded by EXPECT
  // and a null value is returned. A following at() on that null then throws.
  Json reply(const IpcOutcome& outcome) {
    const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value);
    EXPECT_TRUE(reply) << "not a reply";
    return reply ? reply->envelope.payload : Json();
  }
  // Joins the error code and the detail with one space, which lets a single string in a table
  // check both.
  std::string failure_text(const IpcOutcome& outcome) {
    const auto* failed = std::get_if<IpcOutcome::Failure>(&outcome.value);
    EXPECT_TRUE(failed) << "not a failure";
    return failed ? failed->error.code() + " " + failed->error.detail() : "";
  }
  // Returns as soon as the job is accepted. The phases go on afterwards, so a test that needs
  // their results must call wait_done.
  std::string run() { return reply(send("qel/autodetect.run", run_payload())).at("job_id").get<std::string>(); }
  Json status(const std::string& job_id) { return reply(send("qel/autodetect.status", Json{{"job_id", job_id}})); }
  // The job must be known to the registry, because its status is dereferenced without a check. Do
  // not wait this way for a cancelled job: its status keeps done at false.
  void wait_done(const std::string& job_id) {
    drive(io_, *timer_, [&] { return service_.registry->job_status(job_id)->done; });
  }
  // Lets an aborted task unwind; afterwards nothing of it waits any more.
  void settle() {
    // Once an io_context has run out of work it counts as stopped, and poll would return at once
    // without the restart.
    for (int i = 0; i < 10; ++i) {
      io_.restart();
      io_.poll();
    }
    EXPECT_EQ(timer_->waiting(), 0u) << "an aborted task is still waiting";
  }

  // First, so that it goes last: the jobs' strands live on it.
  boost::asio::io_context io_;
  // The database outlives a second start_service, so a new service finds the profile row left by
  // the one before it.
  ClientDb db_;
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
  // Stands in for the keychain. It is handed to the service when that starts, so replacing this
  // pointer later has no effect on a running service.
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  // A fixed seed keeps the random input of the handlers the same from one test run to the next.
  std::shared_ptr<qel_platform::testing::FakeRandom> random_ = std::make_shared<qel_platform::testing::FakeRandom>(7);
  std::shared_ptr<FakeProbe> probe_;
  AutodetectService service_;
  std::map<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>> handlers_;
};

TEST_F(Commands, AFullRunFillsTheDraft) {
  qel_observability::testing::ScopedCapture capture;
  const std::string job_id = run();
  // The usual text form of a UUID has 36 characters: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(job_id.size(), 36u);
  const auto accepted = capture->find(Level::Info, "qel::ipc", "autodetect.run accepted");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->field_text("already_running"), "false");
  // The trace id of the request must reach the log, so that a job can be followed from the message
  // that started it.
  EXPECT_EQ(accepted->field_text("trace_id"), "00000000-0000-4000-8000-0000000000aa");
  wait_done(job_id);

  // Read from the stored profile, not from the reply, to show that the phases wrote their findings
  // to the draft.
  const Json extra = db_.extra();
  EXPECT_EQ(extra.at("commit_state"), "draft");
  const Json& fields = extra.at("autodetect").at("fields");
  // The values can be traced to the scripted replies. platform_version is the rac_version, and
  // dbms_version is the postgres_version. The infobase entry joins infobase_list with
  // infobase_info and leaves out descr. eventlog_path is the path listed for "ib-1", and
  // cluster_address is the address typed into the payload.
  const Json expected_fields{
      {"platform_version", "8.3.25.1257"},
      {"cluster_id", "c-1"},
      {"onec_cluster_host", "srv01"},
      {"onec_cluster_port", 1541},
      {"cluster_address", "srv01:1541"},
      {"rac_path", kRac},
      {"infobases", Json::array({{{"id", "ib-1"}, {"name", "buh"}, {"dbms", "PostgreSQL"}, {"db_server", "db01"}, {"db_name", "buh"},
                                  {"admin_check", {{"state", "ok"}, {"detail", nullptr}}}}})},
      {"dbms", "PostgreSQL"},
      {"dbms_version", "16.2"},
      {"dbms_read_only_ok", true},
      {"os_type", "linux"},
      {"os_description", "Linux 6.1"},
      {"os_hostname", "srv01"},
      {"platform_path", "/opt/1cv8/x86_64/8.3.25.1257"},
      {"techlog_dir", "/var/log/1c"},
      {"eventlog_dirs", Json::array({{{"infobase_id", "ib-1"}, {"path", "/srv/reg/ib-1/1Cv8Log"}}})},
      {"eventlog_path", "/srv/reg/ib-1/1Cv8Log"},
      {"eventlog_format_ok", true},
      {"techlog_dir_ok", true},
      {"metadata_dump_ok", true},
  };
  EXPECT_EQ(fields, expected_fields);
  // The aliases are sorted before comparing, so the test does not depend on the order in which
  // phases added them. The WinRM alias is absent although its login was supplied, because SSH had
  // already answered.
  std::vector<std::string> aliases = extra.at("autodetect").at("aliases").get<std::vector<std::string>>();
  std::ranges::sort(aliases);
  EXPECT_EQ(aliases, (std::vector<std::string>{kDbAlias, kClusterAlias, kInfobaseAlias, kSshAlias}));
  // The store's entries are a map ordered by alias, so this list can be compared with the sorted
  // one directly.
  std::vector<std::string> stored;
  for (const auto& [alias, secret] : store_->entries()) stored.push_back(alias);
  EXPECT_EQ(stored, aliases) << "every stored secret is handed out";

  // The result command must give the same fields as the stored draft.
  const Json result = reply(send("qel/autodetect.result", Json{{"job_id", job_id}}));
  EXPECT_EQ(result.at("fields"), expected_fields);
  for (const auto& phase : result.at("phases")) EXPECT_EQ(phase.at("status").at("state"), "ok") << phase.at("phase");
  EXPECT_TRUE(status(job_id).at("done"));
  EXPECT_FALSE(service_.credentials->holds(job_id)) << "released at the end";
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect completed"));
}

TEST_F(Commands, PayloadRefusals) {
  struct Case {
    const char* type;
    Json payload;
    std::string text;
  };
  // tenant_id is checked before cluster_address, and a payload that is not an object fails on that
  // first check. A job_id of the wrong type is reported as missing, while a well-formed but
  // unknown one gets its own message.
  const Case cases[] = {
      {"qel/autodetect.run", Json{{"cluster_address", "srv01"}}, "QEL_E_INVALID_ARGS payload.tenant_id (non-empty string) is required"},
      {"qel/autodetect.run", Json{{"tenant_id", "acme"}, {"cluster_address", ""}},
       "QEL_E_INVALID_ARGS payload.cluster_address (non-empty string) is required"},
      {"qel/autodetect.run", Json::array(), "QEL_E_INVALID_ARGS payload.tenant_id (non-empty string) is required"},
      {"qel/autodetect.status", Json{{"job_id", 5}}, "QEL_E_INVALID_ARGS payload.job_id (non-empty string) is required"},
      {"qel/autodetect.result", Json{{"job_id", "nope"}}, "QEL_E_INVALID_ARGS unknown job_id 'nope'"},
      {"qel/autodetect.status", Json{{"job_id", "nope"}}, "QEL_E_INVALID_ARGS unknown job_id 'nope'"},
      {"qel/autodetect.cancel", Json::object(), "QEL_E_INVALID_ARGS payload.job_id (non-empty string) is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + std::string(" ") + c.payload.dump());
    EXPECT_EQ(failure_text(send(c.type, c.payload)), c.text);
  }
  // The arguments are checked before a draft is opened, so a refused run leaves no profile row
  // behind.
  EXPECT_FALSE(db_.profile()) << "nothing was stored";
  // Cancelling an unknown job is an ordinary reply with false, whereas status and result answer
  // the same id with an error.
  EXPECT_EQ(reply(send("qel/autodetect.cancel", Json{{"job_id", "nope"}})), (Json{{"cancelled", false}}));
}

TEST_F(Commands, PayloadMembersOfTheWrongTypeCountAsAbsent) {
  Json payload{{"tenant_id", "acme"},
               {"cluster_address", "srv01"},
               {"cluster_admin", {{"login", ""}, {"password", "x"}}},
               {"infobase_admin", {{"login", "ib"}, {"password", 5}}},
               {"os", {{"ssh_login", 1}, {"winrm_login", "Administrator"}}},
               {"db", "qel_ro"},
               {"dump_root", ""},
               {"server_os", "Linux"}};
  // The parser is called directly, because the parsed input cannot be seen in a command's reply.
  const auto input = run_input_from_payload(payload);
  ASSERT_TRUE(input);
  // An empty login discards the whole account even though a password came with it. A password of
  // the wrong type only becomes empty, and the login "ib" is kept.
  EXPECT_FALSE(input->cluster_admin);
  EXPECT_EQ(input->infobase_admin->password, "");
  EXPECT_EQ(input->os.ssh_login, "");
  EXPECT_EQ(input->os.winrm_login, "Administrator");
  EXPECT_FALSE(input->db);
  EXPECT_FALSE(input->dump_root);
  // "Linux" is a string, so the type is right, but this spelling is not accepted either and the
  // field stays unset.
  EXPECT_FALSE(input->server_os);
  // The typed values carry logins and addresses but no passwords. Absent logins appear as empty
  // strings and an absent dump_root as null. Both host values are derived from the cluster address
  // "srv01".
  EXPECT_EQ(typed_values(*input), (Json{{"cluster_address", "srv01"}, {"cluster_admin_user", ""}, {"infobase_admin_user", "ib"},
                                        {"db_user_alias", ""}, {"winrm_host", "srv01"}, {"ssh_host", "srv01"},
                                        {"winrm_user", "Administrator"}, {"ssh_user", ""}, {"dump_root", nullptr}}));
}

TEST_F(Commands, ASecondRunWhileOneRunsAnswersTheRunningJob) {
  // The cluster check takes 5 seconds, so the first job is still in its first phase when the
  // second request arrives.
  start_service([] {
    auto replies = healthy_environment();
    replies["test.connect_cluster"] = answer(Json{{"cluster_id", "c-1"}}, 5s);
    return replies;
  }());
  qel_observability::testing::ScopedCapture capture;
  const std::string first = run();
  const std::string second = run();
  EXPECT_EQ(second, first);
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect.run: job already running"));
  // Opening a draft logs under this target, so a single event shows that the second request did
  // not open, and thereby empty, the draft again.
  EXPECT_EQ(capture->with_target("qel_exec_launcher::autodetect::draft").size(), 1u) << "no second draft";
  wait_done(first);
}

TEST_F(Commands, ARunOverACommittedProfileIsRefused) {
  db_.put_profile(Json{{"commit_state", "committed"}});
  qel_observability::testing::ScopedCapture capture;
  // The refusal reaches the caller as an argument error with a Russian text meant for the user.
  EXPECT_EQ(failure_text(send("qel/autodetect.run", run_payload())),
            "QEL_E_INVALID_ARGS Профиль зафиксирован: полное автоопределение поверх него не запускается.");
  // A job that stayed registered after the refusal would be handed out as the running one to the
  // next request.
  EXPECT_EQ(service_.registry->running_job(), std::nullopt) << "the job is removed again";
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::ipc", "autodetect.run refused: profile is committed"));
  // Reset has its own refusal text, and the stored row must come through both attempts unchanged.
  EXPECT_EQ(failure_text(send("qel/autodetect.reset")), "QEL_E_INVALID_ARGS Профиль зафиксирован: сброс автоопределения его не удаляет.");
  EXPECT_EQ(db_.extra(), (Json{{"commit_state", "committed"}}));
}

TEST_F(Commands, ACancelStopsTheJobKeepsTheDraftAndRemovesUnhandedSecrets) {
  start_service([] {
    auto replies = healthy_environment();
    // The 20 seconds are below the 30-second limit, so the phase is still running when the cancel
    // arrives and cannot have timed out by itself.
    replies["find_1c_paths"] = answer(Json::object(), 20s);
    return replies;
  }());
  const std::string job_id = run();
  // T1 being ok means the first wave has got far enough for the next one to start.
  drive(io_, *timer_, [&] { return service_.registry->job_status(job_id)->phases[0].is_ok(); });
  // Without this precondition the later check that the alias is gone would pass even if the secret
  // had never been stored.
  ASSERT_TRUE(store_->entries().contains(kInfobaseAlias)) << "T2 stored its secret in the wave that still runs";

  // The capture starts only now, so the log checks below see the events from the cancel onwards.
  qel_observability::testing::ScopedCapture capture;
  EXPECT_EQ(reply(send("qel/autodetect.cancel", Json{{"job_id", job_id}})), (Json{{"cancelled", true}}));
  // The aborted coroutines have to unwind before the store and the status are read.
  settle();
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect cancelled; credentials cleared, draft kept"));
  const Json seen = status(job_id);
  // A cancelled job is not a finished one: cancelled becomes true while done stays false.
  EXPECT_FALSE(seen.at("done"));
  EXPECT_TRUE(seen.at("cancelled"));
  EXPECT_EQ(db_.extra().at("autodetect"), (Json{{"fields", Json::object()}, {"aliases", Json::array()}})) << "draft kept as opened";
  EXPECT_EQ(store_->entries(), (std::map<std::string, std::string>{{kClusterAlias, "Kl4st3r"}, {kSshAlias, "KEY"}}))
      << "the first wave handed its secrets out; the unfinished wave's one is gone";
  EXPECT_FALSE(service_.credentials->holds(job_id));
  EXPECT_FALSE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect completed"));
  EXPECT_FALSE(capture->contains(Level::Warn, "qel_exec_launcher::autodetect::orchestrator", "autodetect phase timed out"))
      << "a stopped phase did not run out of time";
  EXPECT_EQ(seen.at("phases")[4].at("status").at("state"), "running") << "nothing is reported after the abort";

  // The draft left by the cancelled job does not block a new run, and the registry no longer
  // treats the old job as running.
  const std::string next = run();
  EXPECT_NE(next, job_id) << "the cancelled job no longer runs";
  wait_done(next);
}

TEST_F(Commands, ResetCancelsTheRunningJobAndForgetsEverything) {
  start_service([] {
    auto replies = healthy_environment();
    // With no answer to the cluster check T1 stays pending, so the reset is certain to meet a
    // running job.
    replies["test.connect_cluster"] = silence();
    return replies;
  }());
  const std::string job_id = run();
  // Polling runs what is ready but does not move the manual timer. T1 gets as far as storing its
  // secret, and its time limit cannot expire.
  io_.restart();
  io_.poll();
  ASSERT_TRUE(store_->entries().contains(kClusterAlias));
  qel_observability::testing::ScopedCapture capture;
  EXPECT_EQ(reply(send("qel/autodetect.reset")), (Json{{"reset", true}}));
  settle();
  EXPECT_FALSE(db_.profile()) << "the draft row is deleted";
  // Unlike a cancelled job, which can still be asked for its status, a job is forgotten after a
  // reset.
  EXPECT_EQ(failure_text(send("qel/autodetect.status", Json{{"job_id", job_id}})),
            "QEL_E_INVALID_ARGS unknown job_id '" + job_id + "'");
  EXPECT_FALSE(store_->entries().contains(kClusterAlias));
  EXPECT_FALSE(service_.credentials->holds(job_id));
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect reset: draft deleted, executor memory cleared"));
  // Reset stops the running job by way of the ordinary cancel, so the cancel message is logged
  // too. Its words "draft kept" describe that step alone; the row is deleted by the reset.
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_launcher::autodetect", "autodetect cancelled; credentials cleared, draft kept"));
}

TEST_F(Commands, SlowAndFailingServers) {
  struct Case {
    const char* name;
    // Only the replies that differ from the healthy environment are listed here.
    std::map<std::string, Reply> changes;
    std::map<std::string, std::string> states;  // phase → state
    // Measured on the manual timer, so a row in which no server hangs takes exactly 0 seconds.
    std::chrono::seconds took;
    std::vector<std::string> kept;  // aliases left in the keychain
  };
  // T2 and T4 are skipped when T1 gives no result, and T5 and T6 when T3 finds no operating
  // system. In the first row T3, T5 and T6 still finish, the run lasts one 30-second limit, and
  // only the SSH secret remains. When SSH is refused and WinRM answers, T3 counts as ok and the
  // WinRM alias is kept in place of the SSH one. The kept aliases are listed in alphabetical
  // order, as the store returns them.
  const Case cases[] = {
      {"the cluster never answers", {{"test.connect_cluster", silence()}},
       {{"T1", "timeout"}, {"T2", "skipped"}, {"T3", "ok"}, {"T4", "skipped"}, {"T5", "ok"}, {"T6", "ok"}}, 30s, {kSshAlias}},
      {"the DBMS refuses the login", {{"test.connect_db", failure(FailureCategory::AuthFailure)}},
       {{"T1", "ok"}, {"T2", "ok"}, {"T3", "ok"}, {"T4", "failed"}, {"T5", "ok"}, {"T6", "ok"}}, 0s,
       {kClusterAlias, kInfobaseAlias, kSshAlias}},
      {"SSH refused, WinRM answers",
       {{"test.connect_ssh", failure(FailureCategory::AuthFailure)}},
       {{"T1", "ok"}, {"T2", "ok"}, {"T3", "ok"}, {"T4", "ok"}, {"T5", "ok"}, {"T6", "ok"}}, 0s,
       {kDbAlias, kClusterAlias, kInfobaseAlias, kWinrmAlias}},
      {"the operating system stays unknown",
       {{"test.connect_ssh", failure(FailureCategory::AuthFailure)}, {"test.connect_winrm", failure(FailureCategory::AuthFailure)}},
       {{"T1", "ok"}, {"T2", "ok"}, {"T3", "failed"}, {"T4", "ok"}, {"T5", "skipped"}, {"T6", "skipped"}}, 0s,
       {kDbAlias, kClusterAlias, kInfobaseAlias}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = healthy_environment();
    // A plain insert would leave the healthy reply in place, since the key already exists.
    for (const auto& [name, reply] : c.changes) replies.insert_or_assign(name, reply);
    // The fresh store must be set before start_service, which passes it on. Otherwise aliases from
    // the row before would still be there.
    store_ = std::make_shared<MemorySecretStore>();
    start_service(replies);
    // The timer runs on from row to row, so only the difference between two readings gives the
    // length of this run.
    const auto started = timer_->now();
    const std::string job_id = run();
    wait_done(job_id);
    EXPECT_EQ(timer_->now() - started, c.took);
    const Json seen = status(job_id);
    for (const auto& phase : seen.at("phases")) {
      EXPECT_EQ(phase.at("status").at("state"), c.states.at(phase.at("phase").get<std::string>())) << phase.at("phase");
    }
    std::vector<std::string> kept;
    for (const auto& [alias, secret] : store_->entries()) kept.push_back(alias);
    EXPECT_EQ(kept, c.kept) << "secrets of failed and timed-out phases are removed";
    // The draft must list as many aliases as the store holds, so removed secrets leave no entry
    // behind. Each run starts with an empty alias list, so earlier rows do not add to the count.
    EXPECT_EQ(db_.extra().at("autodetect").at("aliases").size(), c.kept.size());
  }
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::commands
