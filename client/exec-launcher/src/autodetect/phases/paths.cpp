// T5: where the platform, the technological log and the event logs lie on
// the server, asked of 1d-er over the channel T3 found.
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"

namespace qel_exec_launcher::autodetect::phases::sources {

namespace {

// Yields an empty array when the answer is not an object or lists nothing, because `value` would
// throw on a non-object.
Json eventlog_dirs(const Json& answer) {
  Json dirs = Json::array();
  const Json listed = answer.is_object() ? answer.value("eventlog_dirs", Json()) : Json();
  for (const auto& entry : collect_entries(listed)) {
    // An entry without an infobase id keeps its path and gets a null id, so a log folder with no
    // known owner still reaches the result.
    dirs.push_back({{"infobase_id", entry.infobase_id ? Json(*entry.infobase_id) : Json()}, {"path", entry.path}});
  }
  return dirs;
}

Fields paths_fields(const Json& answer) {
  Fields fields;
  copy_string_field(fields, "platform_path", answer, "platform_path");
  copy_string_field(fields, "techlog_dir", answer, "techlog_dir");
  // Set even when the array is empty, whereas the two fields above come from copying strings out
  // of the answer.
  fields.insert_or_assign("eventlog_dirs", eventlog_dirs(answer));
  return fields;
}

}  // namespace

boost::asio::awaitable<PhaseOutcome> PathsPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  const auto found_os = earlier_field(context.earlier, PhaseId::T3, "os_type");
  // Without an `os_type` string from T3 the probe goes out as for Linux, over SSH.
  const std::string os = found_os && found_os->is_string() ? found_os->get<std::string>() : "linux";
  // Just the chosen channel's secret goes into the request; the other one stays behind in the
  // input.
  const Json secrets =
      os == "windows" ? Json{{"winrm_password", input.os.winrm_password}} : Json{{"ssh_private_key", input.os.ssh_private_key}};
  mcp::ProbeRequest request{mcp::ProbeKind::Tool, "find_1c_paths", "1d-er", mcp::os_probe_config(input, os),
                            Json::object(), secrets};
  const mcp::ProbeResult answer = co_await handles_.probe->probe(std::move(request));
  if (!answer) co_return outcome(id(), PhaseStatus::failed_from(answer.error()));
  co_return outcome(id(), PhaseStatus::ok(), paths_fields(*answer));
}

}  // namespace qel_exec_launcher::autodetect::phases::sources
