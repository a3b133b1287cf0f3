// T3: the server's operating system through 1d-er, over SSH or WinRM, or
// from the user's answer or this machine when neither can be tried.
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_launcher::autodetect::phases::server {

namespace {

struct Channel {
  std::string_view tool;
  std::string_view os_type;
  std::string_view purpose;
  std::string_view secret_key;
  std::string_view description_key;
};

constexpr Channel kSsh{"test.connect_ssh", "linux", "ssh", "ssh_private_key", "uname"};
constexpr Channel kWinrm{"test.connect_winrm", "windows", "winrm", "winrm_password", "os_caption"};

Fields os_fields(const Channel& channel, const Json& answer) {
  Fields fields{{"os_type", channel.os_type}};
  copy_string_field(fields, "os_description", answer, channel.description_key);
  copy_string_field(fields, "os_hostname", answer, "hostname");
  return fields;
}

// Without a probe: the user's answer in the form, else this machine, on
// which the application runs beside the 1C server.
Fields unprobed_fields(const std::optional<std::string>& server_os) {
  if (server_os == "windows" || server_os == "linux") {
    return {{"os_type", *server_os}, {"os_description", "по вашему ответу в форме"}};
  }
  return {{"os_type", std::string(qel_platform::os_type())}, {"os_description", "по этой машине — приложение стоит на сервере 1С"}};
}

struct Attempt {
  mcp::ProbeResult answer;
  std::optional<std::string> alias;
};

// The channel's secret is stored before its probe.
boost::asio::awaitable<Attempt> try_channel(const PhaseHandles& handles, const PhaseContext& context,
                                            const Channel& channel, const std::string& secret) {
  auto alias = keep_secret(handles, context, "1d-er", channel.purpose, secret);
  mcp::ProbeRequest request{mcp::ProbeKind::Tool, std::string(channel.tool), "1d-er",
                            mcp::os_probe_config(*context.input, channel.os_type), Json::object(),
                            Json{{channel.secret_key, secret}}};
  mcp::ProbeResult answer = co_await handles.probe->probe(std::move(request));
  co_return Attempt{std::move(answer), std::move(alias)};
}

}  // namespace

boost::asio::awaitable<PhaseOutcome> OsPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  const bool ssh = !input.os.ssh_login.empty() && !input.os.ssh_private_key.empty();
  const bool winrm = !input.os.winrm_login.empty();
  if (!ssh && !winrm) co_return outcome(id(), PhaseStatus::ok(), unprobed_fields(input.server_os));

  if (ssh) {
    const Attempt over_ssh = co_await try_channel(handles_, context, kSsh, input.os.ssh_private_key);
    if (over_ssh.answer) co_return ok_outcome(id(), os_fields(kSsh, *over_ssh.answer), over_ssh.alias);
    // Whatever SSH said, without WinRM the system stays unknown.
    if (!winrm) co_return outcome(id(), PhaseStatus::failed({FailureCategory::OsUndetermined, false, std::nullopt}));
  }
  const Attempt over_winrm = co_await try_channel(handles_, context, kWinrm, input.os.winrm_password);
  if (!over_winrm.answer) co_return outcome(id(), PhaseStatus::failed_from(over_winrm.answer.error()));
  co_return ok_outcome(id(), os_fields(kWinrm, *over_winrm.answer), over_winrm.alias);
}

}  // namespace qel_exec_launcher::autodetect::phases::server
