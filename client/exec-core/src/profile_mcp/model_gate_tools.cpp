// The tool list of the profile tools and their compiled input schemas.
#include "qel_exec_core/profile_mcp/model_gate.hpp"

namespace qel_exec_core::profile_mcp::model_gate {

namespace {

nlohmann::json no_arguments() {
  return {{"type", "object"}, {"properties", nlohmann::json::object()}, {"additionalProperties", false}};
}

// Built from the same writable_extra_keys that is_writable reads, so a key added there opens in
// the schema and in the gate together. The schema is the looser of the two: a single space
// satisfies minLength 1 but fails passes_value_rule, and the allowed words for server_os and the
// like are not listed in it.
nlohmann::json set_arguments() {
  nlohmann::json properties = nlohmann::json::object();
  for (const std::string_view key : writable_extra_keys) {
    properties[std::string(key)] = {{"type", "string"}, {"minLength", 1}, {"maxLength", max_value_chars}};
  }
  const nlohmann::json extra = {{"type", "object"}, {"additionalProperties", false}, {"properties", properties}};
  // Nothing is marked as required, so an empty object fits this schema.
  return {{"type", "object"}, {"additionalProperties", false}, {"properties", {{"extra", extra}}}};
}

}  // namespace

mcp_host::ToolDescriptor tool_descriptor(std::string name, std::string description, nlohmann::json input_schema) {
  // `raw` copies the three values, so it must be built before the moves below empty them. With
  // `destructive` false and no `confirmation_required`, tool_invoke::destructive_info leaves such
  // a tool out of its map.
  nlohmann::json raw = {
      {"name", name},
      {"description", description},
      {"inputSchema", input_schema},
      {"x-qel-destructive", {{"destructive", false}}},
  };
  return mcp_host::ToolDescriptor{
      .name = std::move(name),
      .description = std::move(description),
      .input_schema = std::move(input_schema),
      .raw = std::move(raw),
  };
}

std::vector<mcp_host::ToolDescriptor> tool_list() {
  return {
      tool_descriptor("profile.get", "Возвращает текущий профиль среды и его commit_state.", no_arguments()),
      tool_descriptor("profile.set",
                      "Применяет PATCH к draft-профилю: только описательные поля в extra. Адреса, порты, учётки, "
                      "базы, пути и имена записей хранилища заполняет человек в окне. Запрещён после profile.commit.",
                      set_arguments()),
      tool_descriptor("profile.commit", "Финализирует draft → committed. Идемпотентна. Валидирует обязательные поля.",
                      no_arguments()),
  };
}

// The validator belongs to the static map, so callers must not free it. A null result means no
// validator is held under that name, and guard_with_validator lets a call with a null validator
// through unchecked.
const tool_args::InputValidator* input_schemas(std::string_view tool) {
  // Built once, by the first call that needs it, even when calls race.
  static const tool_args::ToolSchemas schemas = tool_args::compile_tool_schemas("profile", tool_list());
  const auto found = schemas.find(std::string(tool));
  return found == schemas.end() ? nullptr : found->second.get();
}

}  // namespace qel_exec_core::profile_mcp::model_gate
