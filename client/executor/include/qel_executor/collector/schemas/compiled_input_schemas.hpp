// The compiled argument schemas of an in-process server's tools, built once
// on first use and never changed afterwards; every lookup hands out a new
// shared reference, so a check under way keeps its schema alive.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_executor::collector::schemas {

using ToolList = std::function<std::vector<qel_exec_core::mcp_host::ToolDescriptor>()>;

class CompiledInputSchemas {
 public:
  // `server_id` names the server in the warning of a schema that does not
  // compile; `tools` gives the server's tool list when it is first needed.
  CompiledInputSchemas(std::string server_id, ToolList tools);

  // The tool's schema, none for a tool whose arguments go unchecked. The
  // first call compiles while other first callers wait; a compile that
  // throws leaves the table unfilled for the next call to try again.
  std::shared_ptr<const qel_exec_core::tool_args::InputValidator> input_schema(std::string_view tool) const;

 private:
  std::string server_id_;
  ToolList tools_;
  mutable std::once_flag filled_;
  mutable qel_exec_core::tool_args::ToolSchemas table_;
};

}  // namespace qel_executor::collector::schemas
