// One question to one local MCP server of the catalogue: a fresh child
// process, initialised with the wizard's values, one call, then stopped.
// Nothing is cached or reused, and the committed profile and the secret
// store are never read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_launcher/autodetect/failure.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_launcher::autodetect::mcp {

using Json = nlohmann::json;

enum class ProbeKind : std::uint8_t {
  Tool,    // "tools/call" with the name and the arguments
  Method,  // the method `name` with the arguments as params
};

struct ProbeRequest {
  ProbeKind kind = ProbeKind::Tool;
  std::string name;
  std::string mcp_id;
  Json config = Json::object();     // sent as qel_config
  Json arguments = Json::object();  // the tool's arguments or the method's params
  std::optional<Json> secrets;      // sent as qel_secrets; no member at all when absent
};

// The answer: the result's structuredContent object, or the whole result.
// A tool result with "isError" true is a failure whose detail is the
// tool's text, or this one when it gave none.
using ProbeResult = std::expected<Json, ProbeError>;
inline constexpr std::string_view kToolFailedText = "инструмент переходника сообщил об ошибке без пояснения";

class McpProbe {
 public:
  virtual ~McpProbe() = default;
  virtual boost::asio::awaitable<ProbeResult> probe(ProbeRequest request) const = 0;
};

// A program to start instead of the catalogue's, with environment entries
// of its own; tests and benchmarks put scripted servers there.
struct ServerOverride {
  std::filesystem::path program;
  std::vector<std::pair<std::string, std::string>> env;
};

struct LocalMcpProbe final : McpProbe {
  explicit LocalMcpProbe(std::chrono::nanoseconds timeout) : call_timeout(timeout) {}

  boost::asio::awaitable<ProbeResult> probe(ProbeRequest request) const override;

  // The limit of each request of a probe: initialize, then the call.
  std::chrono::nanoseconds call_timeout;
  std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  std::map<std::string, ServerOverride, std::less<>> overrides;
};

// The spawn configuration of the request's catalogue server, or the failure
// of an id the catalogue does not hold.
std::expected<qel_exec_core::mcp_host::McpHostConfig, ProbeError> server_available(const LocalMcpProbe& probe,
                                                                                  const ProbeRequest& request);

// The failure of a server that could not be started; logged.
ProbeError spawn_probe_server(std::string_view mcp_id, const qel_exec_core::mcp_host::McpError& error);

// The whole probe: check, spawn, initialize, call, and always stop.
boost::asio::awaitable<ProbeResult> probe_call(const LocalMcpProbe& probe, ProbeRequest request);

}  // namespace qel_exec_launcher::autodetect::mcp
