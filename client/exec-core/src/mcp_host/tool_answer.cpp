#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using Json = nlohmann::json;

bool error_flag(const Json& result) {
  const auto flag = result.find("isError");
  return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

// A text that is the structured content written out is no word of the
// server's own: the content goes its own way, masked by its schema.
bool restates(const std::string& text, const Json* structured) {
  if (structured == nullptr) return false;
  const Json parsed = Json::parse(text, nullptr, false);
  return !parsed.is_discarded() && parsed == *structured;
}

std::string error_texts(const Json& result, const Json* structured) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return {};
  std::string out;
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    const auto text = item.find("text");
    if (text == item.end() || !text->is_string() || restates(text->get_ref<const std::string&>(), structured)) continue;
    if (!out.empty()) out += '\n';
    out += text->get_ref<const std::string&>();
  }
  return out;
}

}  // namespace

ToolAnswer read_tool_answer(Json result) {
  ToolAnswer answer;
  if (result.is_object()) {
    answer.is_error = error_flag(result);
    const auto structured = result.find("structuredContent");
    const bool has_structured = structured != result.end() && structured->is_object();
    // The texts are read before the structured content is taken out.
    if (answer.is_error) answer.error_text = error_texts(result, has_structured ? &*structured : nullptr);
    if (has_structured) {
      answer.value = std::move(*structured);
      answer.structured = true;
      return answer;
    }
  }
  answer.value = std::move(result);
  return answer;
}

}  // namespace qel_exec_core::mcp_host
