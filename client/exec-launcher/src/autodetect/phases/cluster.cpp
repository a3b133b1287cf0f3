// T1: the 1C cluster through 1c-rac.
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"

namespace qel_exec_launcher::autodetect::phases::server {

namespace {

// Only a whole number that can be a port.
std::optional<std::int64_t> cluster_port(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("cluster_port");
  // Refuses 1541.0 and "1541" too: neither is stored as a JSON integer.
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps parsed non-negative integers as unsigned, so the range is checked
  // before the conversion to a signed type. 1541 passes; 0 and 65536 do not.
  if (it->is_number_unsigned()) {
    const auto port = it->get<std::uint64_t>();
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::int64_t>(port);
  }
  const auto port = it->get<std::int64_t>();
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// A value the answer lacks leaves its field out and the phase still ends ok. T2 has to check for
// cluster_id for that reason. cluster_address repeats the input, while onec_cluster_host is what
// the server reported.
Fields cluster_fields(const Json& answer, const RunInput& input, const std::optional<std::string>& rac_path) {
  Fields fields;
  copy_string_field(fields, "platform_version", answer, "rac_version");
  copy_string_field(fields, "cluster_id", answer, "cluster_id");
  copy_string_field(fields, "onec_cluster_host", answer, "cluster_host");
  if (const auto port = cluster_port(answer)) fields.insert_or_assign("onec_cluster_port", *port);
  fields.insert_or_assign("cluster_address", input.cluster_address);
  if (rac_path) fields.insert_or_assign("rac_path", *rac_path);
  return fields;
}

}  // namespace

boost::asio::awaitable<PhaseOutcome> ClusterPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  const std::string& password = password_of(input.cluster_admin);
  // Done before the probe, so a failed connection does not undo it; the alias reaches the outcome
  // on success alone. No alias does not stop the phase, as the probe gets the password itself.
  const auto alias = keep_secret(handles_, context, "1c-rac", "cluster", password);
  // The password travels in the request's separate secrets member, not among the tool's arguments.
  mcp::ProbeRequest request{mcp::ProbeKind::Tool, "test.connect_cluster", "1c-rac",
                            mcp::rac_probe_config(input, rac_path_, {}), Json::object(),
                            Json{{"cluster_password", password}}};
  const mcp::ProbeResult answer = co_await handles_.probe->probe(std::move(request));
  if (!answer) co_return outcome(id(), PhaseStatus::failed_from(answer.error()));
  co_return ok_outcome(id(), cluster_fields(*answer, input, rac_path_), alias);
}

}  // namespace qel_exec_launcher::autodetect::phases::server
