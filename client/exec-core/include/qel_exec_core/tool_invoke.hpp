// How every caller uses one local MCP server: the adapter interface, the
// confirmation rule for tools that change data, and the consent that only
// the local confirmation gate gives.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/schema_cache.hpp"
#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_exec_core::tool_invoke {

using Json = nlohmann::json;
using mcp_host::McpError;
using tool_args::InputValidator;

// Present when a tool call needs the user's confirmation.
struct DestructiveInfo {
  std::string human_summary;  // one Russian sentence
  std::vector<std::string> side_effects;
  friend bool operator==(const DestructiveInfo&, const DestructiveInfo&) = default;
};

// Tool name → what to ask; only the tools that need confirmation.
using DestructiveMap = std::unordered_map<std::string, DestructiveInfo>;

// One local server as callers use it. Shared; any number of operations may
// run on one object at once.
class McpAdapter {
 public:
  virtual ~McpAdapter() = default;

  virtual boost::asio::awaitable<std::expected<Json, McpError>> call_tool(std::string tool, Json arguments) = 0;
  // The meta goes into the request as `_meta`.
  virtual boost::asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string tool, Json arguments,
                                                                                    Json meta) = 0;
  virtual boost::asio::awaitable<std::optional<DestructiveInfo>> confirmation_for(std::string tool) = 0;
  // What to ask for one call: the tool's question, unless the server words
  // it by what the call's arguments would do.
  virtual boost::asio::awaitable<std::optional<DestructiveInfo>> confirmation_for_call(std::string tool, Json arguments);
  virtual boost::asio::awaitable<std::optional<Json>> output_schema(std::string tool);
  // Null when the tool's arguments are not checked.
  virtual boost::asio::awaitable<std::shared_ptr<const InputValidator>> input_validator(std::string tool);
  // Whether the server listed the tool; by default, whether it declared a
  // schema for it.
  virtual boost::asio::awaitable<bool> lists(std::string tool);
  // The server's process id while it runs; never for an in-process server.
  virtual boost::asio::awaitable<std::optional<std::uint32_t>> is_alive();
  // A raw request for the server's own methods (health, job status, cancel).
  virtual boost::asio::awaitable<std::expected<Json, McpError>> request(std::string method, Json params);
};

// The destructive map of a tool list, from each entry's "x-qel-destructive".
DestructiveMap destructive_info(const std::vector<mcp_host::ToolDescriptor>& tools);

// What a server's tool list tells about one tool: its entry in the map; no
// confirmation for a listed tool; confirmation, logged, for a tool absent
// from the list.
std::optional<DestructiveInfo> confirmation_from_catalog(const DestructiveMap& destructive,
                                                         const std::unordered_set<std::string>& catalog,
                                                         std::string_view tool);

// What the launcher learnt from a server's `tools/list` answer.
struct ToolCatalog {
  DestructiveMap destructive;
  anonymizer::OutputSchemaCache output_schemas;
  tool_args::ToolSchemas input_validators;
  std::unordered_set<std::string> catalog;  // empty when tools/list failed
};

// The user's consent to one call, as the local confirmation gate records
// it. A consent mark that arrives any other way is removed from a call.
class LocalConsent {
 public:
  // Made only by the confirmation gates of this program.
  static LocalConsent from_gate(Json mark) { return LocalConsent(std::move(mark)); }
  const Json& mark() const { return mark_; }

 private:
  explicit LocalConsent(Json mark) : mark_(std::move(mark)) {}
  Json mark_;
};

inline constexpr std::string_view kConsentKey = "qel_user_confirmed";

// Removes every consent mark from an object, in any letter case, also inside
// its `_meta`; whether there was one.
bool drop_consent_mark(Json& object);

}  // namespace qel_exec_core::tool_invoke
