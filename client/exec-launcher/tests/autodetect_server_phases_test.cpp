// T1, the cluster; T3, the operating system; T5, the paths on the server.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace testing;
using phases::server::ClusterPhase;
using phases::server::OsPhase;
using phases::sources::PathsPhase;

// The aliases are spelled out in full so that a change of their format shows up here. They contain
// "default", not the tenant "acme" of the input; the last part is the purpose the secret was
// stored for.
constexpr const char* kClusterAlias = "com.qel.default.mcp-1c-rac::qel/1c-rac/cluster";
constexpr const char* kSshAlias = "com.qel.default.mcp-1d-er::qel/1d-er/ssh";
constexpr const char* kWinrmAlias = "com.qel.default.mcp-1d-er::qel/1d-er/winrm";

// The defaults describe a run that stores a cluster password; an empty password stands for one
// with nothing to store.
RunInput cluster_input(std::string address = "srv01:1541", std::string password = "Kl4st3r") {
  RunInput input;
  input.tenant_id = "acme";
  input.cluster_address = std::move(address);
  input.cluster_admin = Credential{"admin", std::move(password)};
  return input;
}

const Json kClusterAnswer{{"rac_version", "8.3.25.1257"},
                          {"cluster_id", "c-1"},
                          {"cluster_host", "srv01"},
                          {"cluster_port", 1541}};

TEST(AutodetectClusterPhase, AnAnswerFillsTheClusterFields) {
  // The rig answers each tool by its name from this table, so no process is started, and it
  // records the requests for the checks below.
  PhaseRig rig(by_name({{"test.connect_cluster", answer(kClusterAnswer)}}));
  const ClusterPhase phase(rig.handles(), "/opt/1cv8/x86_64/8.3.25.1257/rac");
  const PhaseOutcome outcome = rig.run(phase, cluster_input());
  EXPECT_EQ(outcome.status, PhaseStatus::ok());
  // The server's names are translated: rac_version becomes platform_version, and the host and port
  // get the onec_ prefix. The address comes from the input and rac_path from the constructor, not
  // from the answer.
  EXPECT_EQ(outcome.fields, (Fields{{"platform_version", "8.3.25.1257"},
                                    {"cluster_id", "c-1"},
                                    {"onec_cluster_host", "srv01"},
                                    {"onec_cluster_port", 1541},
                                    {"cluster_address", "srv01:1541"},
                                    {"rac_path", "/opt/1cv8/x86_64/8.3.25.1257/rac"}}));
  EXPECT_EQ(outcome.aliases, std::vector<std::string>{kClusterAlias});
  // The password itself goes to the store, and the outcome carries nothing but its alias.
  EXPECT_EQ(rig.store->entries(), (std::map<std::string, std::string>{{kClusterAlias, "Kl4st3r"}}));
  const auto request = rig.probe->requests().at(0);
  EXPECT_EQ(request.mcp_id, "1c-rac");
  // Login and password travel apart: the password in the secrets, the login in the config.
  EXPECT_EQ(request.secrets, (Json{{"cluster_password", "Kl4st3r"}}));
  EXPECT_EQ(request.config.at("rac_path"), "/opt/1cv8/x86_64/8.3.25.1257/rac");
  EXPECT_EQ(request.config.at("cluster_admin_user"), "admin");
}

TEST(AutodetectClusterPhase, AnswerShapes) {
  struct Case {
    const char* name;
    Json answer;
    std::string address;
    Fields expected;
  };
  // A value that cannot be used is left out and the phase still succeeds. The port must be a JSON
  // integer in range, so 0, 70000, the text "1541" and the fraction 1541.0 all give no port field.
  // The address is what the user typed and is reported even when empty.
  const Case cases[] = {
      {"port zero", {{"cluster_port", 0}}, "srv01", {{"cluster_address", "srv01"}}},
      {"port too large", {{"cluster_port", 70000}}, "srv01", {{"cluster_address", "srv01"}}},
      {"port as text", {{"cluster_port", "1541"}}, "srv01", {{"cluster_address", "srv01"}}},
      {"port as fraction", {{"cluster_port", 1541.0}}, "srv01", {{"cluster_address", "srv01"}}},
      {"empty cluster id", {{"cluster_id", ""}, {"rac_version", "8.3"}}, "srv01",
       {{"cluster_address", "srv01"}, {"platform_version", "8.3"}}},
      {"empty address", Json::object(), "", {{"cluster_address", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseRig rig(by_name({{"test.connect_cluster", answer(c.answer)}}));
    // Without a known rac path the rac_path field is missing as well, which the exact comparison
    // below confirms.
    const PhaseOutcome outcome = rig.run(ClusterPhase(rig.handles(), std::nullopt), cluster_input(c.address));
    EXPECT_EQ(outcome.status, PhaseStatus::ok());
    EXPECT_EQ(outcome.fields, c.expected);
  }
}

TEST(AutodetectClusterPhase, FailuresAndSecretsThatAreNotStored) {
  {
    SCOPED_TRACE("refused: the status, no fields, no alias");
    PhaseRig rig(by_name({{"test.connect_cluster", failure(FailureCategory::SettingMissing, false, "путь к программе rac")}}));
    const PhaseOutcome outcome = rig.run(ClusterPhase(rig.handles(), std::nullopt), cluster_input());
    // The category, the flag and the text of the probe's failure reach the status unchanged.
    EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::SettingMissing, false, "путь к программе rac"}));
    EXPECT_TRUE(outcome.fields.empty());
    EXPECT_TRUE(outcome.aliases.empty());
  }
  {
    SCOPED_TRACE("an empty password");
    PhaseRig rig(by_name({{"test.connect_cluster", answer(kClusterAnswer)}}));
    // There is nothing to keep in an empty password, so no entry is written and no alias is
    // reported, although the cluster answered.
    const PhaseOutcome outcome = rig.run(ClusterPhase(rig.handles(), std::nullopt), cluster_input("srv01", ""));
    EXPECT_TRUE(outcome.aliases.empty());
    EXPECT_TRUE(rig.store->entries().empty());
  }
  {
    SCOPED_TRACE("a keychain that refuses the write");
    qel_observability::testing::ScopedCapture capture;
    PhaseRig rig(by_name({{"test.connect_cluster", answer(kClusterAnswer)}}));
    // Storing is secondary to the check: when the store refuses, the phase still ends ok and just
    // the alias is missing.
    rig.store->refuse_writes = true;
    const PhaseOutcome outcome = rig.run(ClusterPhase(rig.handles(), std::nullopt), cluster_input());
    EXPECT_EQ(outcome.status, PhaseStatus::ok());
    EXPECT_TRUE(outcome.aliases.empty());
    EXPECT_EQ(rig.probe->requests().at(0).secrets, (Json{{"cluster_password", "Kl4st3r"}})) << "still sent in _meta";
    // The warning is the one trace of the missing alias, since the status stays ok.
    const auto warned = capture->find(qel_observability::Level::Warn, "qel::autodetect",
                                      "keychain write failed; secret passed via _meta only");
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->field_text("mcp_id"), "1c-rac");
  }
}

// The WinRM password is set even when its login is empty, so in the cases below it is the login
// that decides whether WinRM is tried. For SSH it is the key: a login without a key is not enough.
RunInput os_input(std::string ssh_key, std::string ssh_login, std::string winrm_login, std::optional<std::string> form = {}) {
  RunInput input = cluster_input();
  input.os = OsCredentials{std::move(ssh_key), std::move(ssh_login), std::move(winrm_login), "W1nrm"};
  input.server_os = std::move(form);
  return input;
}

TEST(AutodetectOsPhase, Channels) {
  const Json ssh_answer{{"uname", "Linux 6.1"}, {"hostname", "srv01"}};
  const Json winrm_answer{{"os_caption", "Windows Server 2019"}, {"hostname", "SRV01"}};
  struct Case {
    const char* name;
    RunInput input;
    Reply ssh;
    Reply winrm;
    PhaseStatus status;
    Fields fields;
    std::vector<std::string> aliases;
    std::vector<std::string> asked;
  };
  // SSH is asked first if there is a key, then WinRM if there is a login, and the first answer
  // ends the search. If SSH fails and WinRM cannot be tried, the status is OsUndetermined and not
  // the SSH error, but a WinRM failure is reported as it came. With neither channel available the
  // phase succeeds without asking: it takes the form's answer or, if there is none, the system of
  // this machine. An alias is reported for the channel that answered, not for one that was
  // refused.
  const Case cases[] = {
      {"SSH answers", os_input("KEY", "usr1cv8", ""), answer(ssh_answer), failure(FailureCategory::Other), PhaseStatus::ok(),
       {{"os_type", "linux"}, {"os_description", "Linux 6.1"}, {"os_hostname", "srv01"}}, {kSshAlias}, {"test.connect_ssh"}},
      {"no SSH key: straight to WinRM", os_input("", "usr1cv8", "Administrator"), answer(ssh_answer), answer(winrm_answer),
       PhaseStatus::ok(), {{"os_type", "windows"}, {"os_description", "Windows Server 2019"}, {"os_hostname", "SRV01"}},
       {kWinrmAlias}, {"test.connect_winrm"}},
      {"SSH refused, no WinRM", os_input("KEY", "usr1cv8", ""), failure(FailureCategory::AuthFailure), answer(winrm_answer),
       PhaseStatus::failed({FailureCategory::OsUndetermined, false, std::nullopt}), {}, {}, {"test.connect_ssh"}},
      {"SSH refused, WinRM answers", os_input("KEY", "usr1cv8", "Administrator"), failure(FailureCategory::AuthFailure),
       answer(winrm_answer), PhaseStatus::ok(),
       {{"os_type", "windows"}, {"os_description", "Windows Server 2019"}, {"os_hostname", "SRV01"}}, {kWinrmAlias},
       {"test.connect_ssh", "test.connect_winrm"}},
      {"WinRM refused", os_input("", "", "Administrator"), answer(ssh_answer), failure(FailureCategory::NetworkRefused, true),
       PhaseStatus::failed({FailureCategory::NetworkRefused, true, std::nullopt}), {}, {}, {"test.connect_winrm"}},
      {"form answer linux", os_input("", "usr1cv8", "", "linux"), answer(ssh_answer), answer(winrm_answer), PhaseStatus::ok(),
       {{"os_type", "linux"}, {"os_description", "по вашему ответу в форме"}}, {}, {}},
      {"form answer windows", os_input("", "", "", "windows"), answer(ssh_answer), answer(winrm_answer), PhaseStatus::ok(),
       {{"os_type", "windows"}, {"os_description", "по вашему ответу в форме"}}, {}, {}},
      {"no answer at all", os_input("", "", ""), answer(ssh_answer), answer(winrm_answer), PhaseStatus::ok(),
       {{"os_type", "linux"}, {"os_description", "по этой машине — приложение стоит на сервере 1С"}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tools get a reply in every case, even where one must not be called, so a wrong call
    // shows up in the list of requests and not as a missing reply.
    PhaseRig rig(by_name({{"test.connect_ssh", c.ssh}, {"test.connect_winrm", c.winrm}}));
    const PhaseOutcome outcome = rig.run(OsPhase(rig.handles()), c.input);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.fields, c.fields);
    EXPECT_EQ(outcome.aliases, c.aliases);
    std::vector<std::string> asked;
    for (const auto& request : rig.probe->requests()) asked.push_back(request.name);
    // The order counts too: SSH has to come before WinRM.
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(AutodetectOsPhase, EachChannelSendsItsOwnSecretAndSystem) {
  // Both channels fail so that the phase goes through both and leaves two requests to compare.
  PhaseRig rig(by_name({{"test.connect_ssh", failure(FailureCategory::AuthFailure)}, {"test.connect_winrm", failure(FailureCategory::AuthFailure)}}));
  rig.run(OsPhase(rig.handles()), os_input("KEY", "usr1cv8", "Administrator"));
  const auto requests = rig.probe->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The exact comparison also proves that the other channel's secret is not sent along.
  EXPECT_EQ(requests[0].secrets, (Json{{"ssh_private_key", "KEY"}}));
  EXPECT_EQ(requests[0].config.at("server_os"), "linux");
  EXPECT_EQ(requests[1].secrets, (Json{{"winrm_password", "W1nrm"}}));
  // server_os names the system this channel expects, as nothing has been found out yet at this
  // point.
  EXPECT_EQ(requests[1].config.at("server_os"), "windows");
}

TEST(AutodetectPathsPhase, ChannelFromTheFoundSystemAndTheEventLogList) {
  // The three entries cover the cleaning of the list: a path of blanks drops its entry, a missing
  // infobase_id becomes null, and "  b-1  " is trimmed to "b-1".
  const Json paths{{"platform_path", "/opt/1cv8/x86_64/8.3.25.1257"},
                   {"techlog_dir", "/var/log/1c"},
                   {"eventlog_dirs", Json::array({{{"path", "  "}},
                                                  {{"path", "/srv/a"}},
                                                  {{"path", "/srv/b"}, {"infobase_id", "  b-1  "}}})}};
  struct Case {
    const char* name;
    Outcomes earlier;
    Json secrets;
    std::string server_os;
  };
  // The input below has credentials for both channels, so the choice rests on the os_type that T3
  // found. Without an outcome of T3 the phase goes by linux and the SSH key.
  const Case cases[] = {
      {"windows", {{PhaseId::T3, finished(PhaseId::T3, {{"os_type", "windows"}})}}, {{"winrm_password", "W1nrm"}}, "windows"},
      {"linux", {{PhaseId::T3, finished(PhaseId::T3, {{"os_type", "linux"}})}}, {{"ssh_private_key", "KEY"}}, "linux"},
      {"none found", {}, {{"ssh_private_key", "KEY"}}, "linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseRig rig(by_name({{"find_1c_paths", answer(paths)}}));
    const PhaseOutcome outcome = rig.run(PathsPhase(rig.handles()), os_input("KEY", "usr1cv8", "Administrator"), c.earlier);
    EXPECT_EQ(outcome.status, PhaseStatus::ok());
    EXPECT_EQ(outcome.fields, (Fields{{"platform_path", "/opt/1cv8/x86_64/8.3.25.1257"},
                                      {"techlog_dir", "/var/log/1c"},
                                      {"eventlog_dirs", Json::array({{{"infobase_id", nullptr}, {"path", "/srv/a"}},
                                                                     {{"infobase_id", "b-1"}, {"path", "/srv/b"}}})}}));
    // The phase sends a secret but stores none, so it has no alias to report.
    EXPECT_TRUE(outcome.aliases.empty());
    const auto request = rig.probe->requests().at(0);
    // One secret at a time: the one for the channel not chosen stays behind.
    EXPECT_EQ(request.secrets, c.secrets);
    EXPECT_EQ(request.config.at("server_os"), c.server_os);
  }
}

TEST(AutodetectPathsPhase, NoListAndFailure) {
  PhaseRig rig(by_name({{"find_1c_paths", answer(Json::object())}}));
  // Without a list in the answer the field is still there as an empty array, while a missing
  // platform_path or techlog_dir gives no field at all.
  EXPECT_EQ(rig.run(PathsPhase(rig.handles()), os_input("", "", "")).fields, (Fields{{"eventlog_dirs", Json::array()}}));
  PhaseRig refused(by_name({{"find_1c_paths", failure(FailureCategory::HostKeyMismatch)}}));
  const PhaseOutcome outcome = refused.run(PathsPhase(refused.handles()), os_input("", "", ""));
  EXPECT_EQ(outcome.status, PhaseStatus::failed({FailureCategory::HostKeyMismatch, false, std::nullopt}));
  // After a failure even the empty event log list is left out, so a failed search cannot be taken
  // for one that found no logs.
  EXPECT_TRUE(outcome.fields.empty());
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
