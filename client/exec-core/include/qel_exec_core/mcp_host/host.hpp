// The client of one local MCP server child process: it starts the server
// with its standard streams piped, numbers the JSON-RPC requests it sends
// (from 1), and hands each answer line to the call with the same id. Any
// number of requests may wait on one host at once.
//
// Dropping the last host drops its parts and nothing more: the child is
// killed when the last holder of it lets go (an exit watcher may hold it
// for about 2 seconds), and the reader tasks end when the pipes close.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/mcp_host/job.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::mcp_host {

namespace detail {
struct HostParts;
}

// The servers whose missing package has been warned about. The holder that
// lives as long as the program's run shares one with every start it makes,
// so that a server retried all day is warned about once.
class PackageWarnings {
 public:
  // True only the first time it is asked for `server`.
  bool first_for(std::string_view server);
  // Whether `server` was found missing before, without marking it.
  bool warned(std::string_view server) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> servers_;
};

using TextMask = std::function<std::string(std::string_view)>;

struct McpHostConfig {
  std::filesystem::path program;  // a path, or a bare name looked for in PATH's absolute folders
  std::vector<std::string> args;
  // Set on top of the inherited environment, in order: a later pair wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::nanoseconds call_timeout = std::chrono::seconds(30);
  nlohmann::json qel_config;                // sent by initialize as _meta.qel_config
  std::optional<nlohmann::json> qel_secrets;  // sent as _meta.qel_secrets when present
  std::shared_ptr<job::SharedJob> job;      // background work only
  // Without one, every start that finds the package missing warns.
  std::shared_ptr<PackageWarnings> package_warnings;
  // Takes the secrets handed to this server out of a text it wrote: applied
  // to every text of its answers (successful results but the tool list,
  // failures and JSON-RPC errors alike) before the host hands them on, and
  // to every line of its error stream and junk on its output for as long as
  // it runs. Unset: those texts keep what the program-wide mask leaves.
  TextMask mask;
  // What the host waits with; tests move time by hand.
  std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
};

// The _meta block of initialize: qel_config, and qel_secrets when there are any.
nlohmann::json build_init_meta(const McpHostConfig& config);

class McpHost {
 public:
  // Starts the server and its reader tasks on `executor`; does not wait for
  // the server. The handshake is `initialize`.
  static std::expected<McpHost, McpError> spawn(const boost::asio::any_io_executor& executor, McpHostConfig config);

  McpHost(McpHost&&) noexcept;
  McpHost& operator=(McpHost&&) noexcept;
  McpHost(const McpHost&) = delete;
  McpHost& operator=(const McpHost&) = delete;
  ~McpHost();

  // One request, written and answered within the call timeout. A host
  // whose output has ended, or whose input a write left stuck, fails at
  // once as a broken transport; such a refusal is marked unsent.
  boost::asio::awaitable<std::expected<nlohmann::json, McpError>> request(std::string method,
                                                                          nlohmann::json params) const;
  // Closes the server's input and waits up to 5 seconds for it to exit,
  // then kills it. A second call does nothing.
  boost::asio::awaitable<std::expected<void, McpError>> terminate() const;

  // The handshake; answers the server's result unchanged.
  boost::asio::awaitable<std::expected<nlohmann::json, McpError>> initialize() const;
  boost::asio::awaitable<std::expected<std::vector<ToolDescriptor>, McpError>> list_tools() const;
  boost::asio::awaitable<std::expected<nlohmann::json, McpError>> call_tool(std::string name,
                                                                            nlohmann::json arguments) const;
  boost::asio::awaitable<std::expected<nlohmann::json, McpError>> call_tool_with_meta(std::string name,
                                                                                      nlohmann::json arguments,
                                                                                      nlohmann::json meta) const;
  // The process id while the child runs.
  std::optional<std::uint32_t> is_alive() const;

  const McpHostConfig& config() const;

 private:
  explicit McpHost(std::unique_ptr<detail::HostParts> parts);
  std::unique_ptr<detail::HostParts> parts_;
};

}  // namespace qel_exec_core::mcp_host
