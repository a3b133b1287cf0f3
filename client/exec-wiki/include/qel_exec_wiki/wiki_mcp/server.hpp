// `1d-evid`, the knowledge base's MCP server inside the program: the
// launcher calls it like a child server, without a process.
#pragma once

#include <memory>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_wiki::wiki_mcp {

using Json = nlohmann::json;
using ToolResult = std::expected<Json, wiki::WikiMcpError>;

// Sends a contribution to the shared knowledge base; attached once sharing
// with the contributions service is set up. `restored`: where the bridge
// restored values into the arguments (none for a call that came another way).
class ContributionSubmitter {
 public:
  virtual ~ContributionSubmitter() = default;
  virtual boost::asio::awaitable<ToolResult> submit(
      Json arguments, std::optional<qel_exec_core::anonymizer::contour_reverse::RestoredSpans> restored) = 0;
};

struct WikiMcpDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  // None: `wiki.submit_contribution` answers that it is not configured.
  std::shared_ptr<ContributionSubmitter> contributions;
};

// What the program itself put on one call: the local gate's consent, and
// where the bridge restored values from pseudonyms into its arguments (sent
// in the meta as `qel_restored_spans`, which the bridge strips from the
// service's own); none for a call that did not come from the service
// through the bridge, whose texts are then of unknown origin.
struct CallMarks {
  bool user_confirmed = false;
  std::optional<qel_exec_core::anonymizer::contour_reverse::RestoredSpans> restored;
};

class WikiMcp final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  explicit WikiMcp(WikiMcpDeps deps) : deps_(std::move(deps)) {}

  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> call_tool(std::string tool,
                                                                                         Json arguments) override;
  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> call_tool_with_meta(std::string tool,
                                                                                                   Json arguments,
                                                                                                   Json meta) override;
  boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(
      std::string tool) override;
  // An apply of a proposal held as a large deletion asks the large-deletion
  // question, with the page's title and how much of it goes; a rejection of
  // a proposal the guards hold for the user's review asks the user too.
  boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for_call(
      std::string tool, Json arguments) override;
  boost::asio::awaitable<std::optional<Json>> output_schema(std::string tool) override;
  boost::asio::awaitable<std::shared_ptr<const qel_exec_core::tool_args::InputValidator>> input_validator(
      std::string tool) override;
  boost::asio::awaitable<std::optional<std::uint32_t>> is_alive() override;
  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> request(std::string method,
                                                                                       Json params) override;

  // The handler's own answer, before it becomes a JSON-RPC error.
  boost::asio::awaitable<ToolResult> run_tool(const std::string& tool, const Json& arguments, const CallMarks& marks);

 private:
  boost::asio::awaitable<std::expected<Json, qel_exec_core::mcp_host::McpError>> answer(const std::string& tool,
                                                                                      const Json& arguments,
                                                                                      CallMarks marks);

  WikiMcpDeps deps_;
};

// The JSON-RPC error answer of a failed call.
qel_exec_core::mcp_host::McpError to_mcp_error(const wiki::WikiMcpError& error);

}  // namespace qel_exec_wiki::wiki_mcp
