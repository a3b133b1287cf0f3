#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using Json = nlohmann::json;

bool error_flag(const Json& result) {
  const auto flag = result.find("isError");
  return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

std::string first_text(const Json& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return {};
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    const auto text = item.find("text");
    if (text != item.end() && text->is_string()) return text->get<std::string>();
  }
  return {};
}

}  // namespace

ToolAnswer read_tool_answer(Json result) {
  ToolAnswer answer;
  if (result.is_object()) {
    answer.is_error = error_flag(result);
    // The text is read before the structured content is taken out.
    if (answer.is_error) answer.error_text = first_text(result);
    const auto structured = result.find("structuredContent");
    if (structured != result.end() && structured->is_object()) {
      answer.value = std::move(*structured);
      return answer;
    }
  }
  answer.value = std::move(result);
  return answer;
}

}  // namespace qel_exec_core::mcp_host
