/*
 * Compiles the tools' input schemas on the first lookup and answers every lookup from that table.
 */
#include "qel_executor/collector/schemas/compiled_input_schemas.hpp"

namespace qel_executor::collector::schemas {

CompiledInputSchemas::CompiledInputSchemas(std::string server_id, ToolList tools)
    : server_id_(std::move(server_id)), tools_(std::move(tools)) {}

std::shared_ptr<const qel_exec_core::tool_args::InputValidator> CompiledInputSchemas::input_schema(std::string_view tool) const {
  // Simultaneous first callers wait for one compilation; if it throws, the next call tries again.
  std::call_once(filled_, [this] { table_ = qel_exec_core::tool_args::compile_tool_schemas(server_id_, tools_()); });
  const auto it = table_.find(std::string(tool));
  // An unknown tool name yields a null pointer.
  return it == table_.end() ? nullptr : it->second;
}

}  // namespace qel_executor::collector::schemas
