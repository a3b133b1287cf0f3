// A call's arguments as the service wrote them. The bridge restores the
// values behind pseudonyms before the call, and the launcher checks it
// without the rules of its texts (see input_validators): judged on the
// restored values, a length, pattern or format would tell how long the value
// behind a pseudonym is and what it holds.
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

using wiki::WikiMcpError;

// The string `pointer` names in `arguments`; null for none.
Json* string_at(Json& arguments, const std::string& pointer) {
  try {
    const Json::json_pointer at(pointer);
    if (!arguments.contains(at)) return nullptr;
    Json& value = arguments.at(at);
    return value.is_string() ? &value : nullptr;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// A list stored comma-joined: one of its items holding a comma would come
// back as two.
bool is_stored_list_item(std::string_view pointer) {
  return pointer.starts_with("/content/tags/") || pointer.starts_with("/content/applies_to_skills/");
}

}  // namespace

std::expected<Json, WikiMcpError> written_arguments(Json arguments, const Restored& restored) {
  if (!restored) return arguments;
  for (const auto& [pointer, spans] : *restored) {
    if (spans.empty()) continue;
    Json* text = string_at(arguments, pointer);
    auto written = text ? wiki::masked_by_spans(text->get_ref<const std::string&>(), spans) : std::nullopt;
    if (!written) return std::unexpected(WikiMcpError::serialization("restored spans do not fit the arguments"));
    *text = std::move(*written);
  }
  return arguments;
}

std::expected<void, WikiMcpError> written_arguments_pass(std::string_view tool, const Json& arguments,
                                                         const Restored& restored) {
  const auto& validators = text_rule_validators();
  const auto validator = validators.find(std::string(tool));
  if (validator == validators.end()) return {};
  auto written = written_arguments(arguments, restored);
  if (!written) return std::unexpected(std::move(written.error()));
  // The local gate's consent mark is no argument of the tool.
  qel_exec_core::tool_invoke::drop_consent_mark(*written);
  auto checked = qel_exec_core::tool_args::guard_with_validator(validator->second.get(), kServerId, tool, *written);
  if (!checked) return std::unexpected(WikiMcpError::invalid_arguments(qel_exec_core::tool_args::to_string(checked.error())));
  return {};
}

void keep_list_items_storable(Json& arguments, qel_exec_core::anonymizer::contour_reverse::RestoredSpans& restored) {
  for (auto& [pointer, spans] : restored) {
    if (spans.empty() || !is_stored_list_item(pointer)) continue;
    Json* item = string_at(arguments, pointer);
    if (item == nullptr || item->get_ref<const std::string&>().find(',') == std::string::npos) continue;
    auto written = wiki::masked_by_spans(item->get_ref<const std::string&>(), spans);
    if (!written) continue;
    *item = std::move(*written);
    spans.clear();
  }
}

}  // namespace qel_exec_wiki::wiki_mcp::handlers
