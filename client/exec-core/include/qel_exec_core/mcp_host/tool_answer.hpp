// How every caller reads a "tools/call" result of an outside server: the
// structured content, and "isError" true as the tool's own failure, never a
// successful answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qel_exec_core::mcp_host {

struct ToolAnswer {
  // The "structuredContent" object, or the whole result.
  nlohmann::json value;
  // `value` is the "structuredContent" object.
  bool structured = false;
  // "isError" is the JSON boolean true.
  bool is_error = false;
  // With `is_error`: the text items of "content", one a line, but those that
  // restate the structured content (its JSON, as servers write it for
  // clients that read only text); empty when there is none.
  std::string error_text;
};

ToolAnswer read_tool_answer(nlohmann::json result);

}  // namespace qel_exec_core::mcp_host
