/*
 * Turns the embedded JSON documents of the tools into descriptors and derives from that one list
 * the destructive map, the output schemas and two sets of compiled input validators. Each input
 * schema is split: one part lacks the length, pattern and format rules of the texts listed in
 * kTexts, the other carries nothing but those rules. Each derived table is a function-local static
 * that pulls in what it depends on, so it is built on first use and callers need no set-up order.
 * A tool whose document is absent, is not JSON or has no name aborts the process instead of
 * leaving a shorter list.
 */
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"

#include <array>
#include <iostream>
#include <string>
#include <utility>

#include "qel_base/json.hpp"

namespace qel_exec_wiki::wiki_mcp {

const std::vector<std::pair<std::string_view, std::string_view>>& embedded_tool_documents();

namespace {

[[noreturn]] void stop(const std::string& text) {
  std::cerr << text << "\n";
  std::abort();
}

// The tool "wiki.read" is looked up as "wiki.read.schema.json". The view returned points into the
// embedded table, so nothing is copied here. The code after the loop needs no return because
// stop() never comes back.
std::string_view document_text(std::string_view tool) {
  const std::string file = std::string(tool) + ".schema.json";
  for (const auto& [name, text] : embedded_tool_documents()) {
    if (name == file) return text;
  }
  stop("в схеме инструмента нет поля name");
}

qel_exec_core::mcp_host::ToolDescriptor read_document(std::string_view text) {
  auto parsed = qel_base::json::parse(text);
  if (!parsed) stop("схема инструмента 1d-evid — не JSON: " + parsed.error().text());
  // On JSON that is not an object find() gives end(), so it may run before the is_object() test
  // below it.
  const auto name = parsed->find("name");
  if (!parsed->is_object() || name == parsed->end() || !name->is_string()) stop("в схеме инструмента нет поля name");
  qel_exec_core::mcp_host::ToolDescriptor tool;
  tool.name = name->get<std::string>();
  if (const auto description = parsed->find("description"); description != parsed->end() && description->is_string()) {
    tool.description = description->get<std::string>();
  }
  // A document without "inputSchema" is accepted and gets a null schema; only the name is
  // mandatory.
  const auto input = parsed->find("inputSchema");
  tool.input_schema = input == parsed->end() ? nlohmann::json(nullptr) : *input;
  // Moved last: `name` and `input` are iterators into *parsed, and the fields above are copied out
  // through them.
  tool.raw = std::move(*parsed);
  return tool;
}

// A tool and one of its texts: the pointer of a member, or with "/" at its
// end of every string under it.
struct TextPointer {
  std::string_view tool;
  std::string_view pointer;
};

// Each tool's texts. A rejection's reason is kept with the proposal and
// never shown to the service.
constexpr std::array<TextPointer, 13> kTexts{{
    {"wiki.write", "/content/title"},
    {"wiki.write", "/content/body_compiled"},
    {"wiki.write", "/content/concept_id"},
    {"wiki.write", "/content/tags/"},
    {"wiki.write", "/content/applies_to_skills/"},
    {"wiki.write", "/content/body_natural"},
    {"wiki.write", "/content/body_code"},
    {"wiki.write", "/content/last_validated"},
    {"wiki.search", "/query"},
    {"wiki.deep_anonymize_preview", "/runbook_text"},
    {"wiki.submit_contribution", "/content_anonymized"},
    {"wiki.submit_contribution", "/content_metadata/"},
    {"wiki.reject_proposal", "/reason"},
}};

constexpr std::array<std::string_view, 4> kTextRules{"minLength", "maxLength", "pattern", "format"};

// Moves the text rules of `node` (and with `under` of every schema under
// it) to the same place in `rules`.
void move_text_rules(nlohmann::json& node, nlohmann::json& rules, bool under) {
  // An entry just created by operator[] is null, which is no schema. The empty object put here
  // accepts any value, so a place where nothing is moved judges nothing.
  if (!rules.is_object()) rules = nlohmann::json::object();
  // A boolean schema such as "additionalProperties": false stays in `node` as it is, while its
  // counterpart in `rules` accepts everything.
  if (!node.is_object()) return;
  for (const std::string_view rule : kTextRules) {
    const auto it = node.find(std::string(rule));
    if (it == node.end()) continue;
    rules[std::string(rule)] = std::move(*it);
    // The value was moved out the line before, so the member has to go too, or a hollow rule would
    // stay in the launcher's schema.
    node.erase(it);
  }
  if (!under) return;
  for (const char* nested : {"items", "additionalProperties"}) {
    if (const auto it = node.find(nested); it != node.end()) move_text_rules(*it, rules[nested], true);
  }
  if (const auto properties = node.find("properties"); properties != node.end() && properties->is_object()) {
    for (auto& [name, member] : properties->items()) move_text_rules(member, rules["properties"][name], true);
  }
}

// The schema of the member `name` of an object's schema; none when it has none.
nlohmann::json* property(nlohmann::json* node, std::string_view name) {
  // Null in gives null out. A schema that is not an object has no "properties" to find and ends
  // the walk in the same way.
  if (node == nullptr) return nullptr;
  const auto properties = node->find("properties");
  if (properties == node->end() || !properties->is_object()) return nullptr;
  const auto member = properties->find(std::string(name));
  return member == properties->end() ? nullptr : &*member;
}

// The tool's input schema without the rules of its texts, and a schema of
// those rules alone, each where it stood: it holds no type, no required
// member and no other rule, so it judges nothing else.
std::pair<nlohmann::json, nlohmann::json> split_text_rules(std::string_view tool, nlohmann::json schema) {
  nlohmann::json rules = nlohmann::json::object();
  for (const TextPointer& text : kTexts) {
    if (text.tool != tool) continue;
    const bool under = text.pointer.ends_with('/');
    // For "/content/tags/" (14 characters) this takes 12 from position 1, "content/tags"; for
    // "/query" it takes 5, "query". The walk below then goes through "properties" once for each
    // name.
    std::string_view path = text.pointer.substr(1, text.pointer.size() - (under ? 2 : 1));
    nlohmann::json* node = &schema;
    nlohmann::json* moved = &rules;
    for (std::size_t slash = 0; node != nullptr && slash != std::string_view::npos;) {
      slash = path.find('/');
      const std::string_view name = path.substr(0, slash);
      node = property(node, name);
      // The rules tree is extended in step with the walk through the schema. If the schema turns
      // out to lack the member, only an empty object is left behind, which accepts anything.
      moved = &(*moved)["properties"][std::string(name)];
      if (!moved->is_object()) *moved = nlohmann::json::object();
      if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    // `node` is null when the tool's schema does not describe this text, and then there is nothing
    // to move. For "/content/tags/" a "maxLength" under "items" ends up in the rules at the same
    // nested place.
    if (node != nullptr) move_text_rules(*node, *moved, under);
  }
  return {std::move(schema), std::move(rules)};
}

// The tools' input schemas split as above: the launcher's, and the rules.
struct SplitSchemas {
  qel_exec_core::tool_args::ToolSchemas relaxed;
  qel_exec_core::tool_args::ToolSchemas rules;
};

const SplitSchemas& split_schemas() {
  static const SplitSchemas schemas = [] {
    // Two full copies of the descriptors, equal in all but the input schema, so that both sets are
    // compiled under the same tool names. A tool with no entry in kTexts keeps its schema whole
    // and gets an empty rules object.
    std::vector<qel_exec_core::mcp_host::ToolDescriptor> relaxed = tool_list();
    std::vector<qel_exec_core::mcp_host::ToolDescriptor> rules = tool_list();
    for (std::size_t i = 0; i < relaxed.size(); ++i) {
      auto [without, only] = split_text_rules(relaxed[i].name, std::move(relaxed[i].input_schema));
      relaxed[i].input_schema = std::move(without);
      rules[i].input_schema = std::move(only);
    }
    return SplitSchemas{qel_exec_core::tool_args::compile_tool_schemas(kServerId, relaxed),
                        qel_exec_core::tool_args::compile_tool_schemas(kServerId, rules)};
  }();
  return schemas;
}

}  // namespace

// An entry ending in "/" covers what lies below it: for wiki.write "/content/tags/0" is a text and
// "/content/tags" is not. Other entries must match exactly.
bool is_text(std::string_view tool, std::string_view pointer) {
  for (const TextPointer& text : kTexts) {
    if (text.tool != tool) continue;
    if (text.pointer.ends_with('/') ? pointer.starts_with(text.pointer) : pointer == text.pointer) return true;
  }
  return false;
}

// Keeps the order of kToolNames. The list lives as long as the process, so references to it stay
// valid.
const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tool_list() {
  static const auto tools = [] {
    std::vector<qel_exec_core::mcp_host::ToolDescriptor> out;
    out.reserve(kToolNames.size());
    for (const auto name : kToolNames) out.push_back(read_document(document_text(name)));
    return out;
  }();
  return tools;
}

const qel_exec_core::tool_invoke::DestructiveMap& destructive_map() {
  static const auto map = qel_exec_core::tool_invoke::destructive_info(tool_list());
  return map;
}

// Arguments that pass here may still break a length, pattern or format rule of a text;
// text_rule_validators() judges that.
const qel_exec_core::tool_args::ToolSchemas& input_validators() { return split_schemas().relaxed; }

const qel_exec_core::tool_args::ToolSchemas& text_rule_validators() { return split_schemas().rules; }

// Gives a copy of the schema. An unknown tool and a tool that declares no "outputSchema" both give
// none.
std::optional<nlohmann::json> output_schema_of(std::string_view tool) {
  for (const auto& entry : tool_list()) {
    if (entry.name != tool) continue;
    if (!entry.raw.is_object()) return std::nullopt;
    const auto schema = entry.raw.find("outputSchema");
    if (schema == entry.raw.end()) return std::nullopt;
    return *schema;
  }
  return std::nullopt;
}

}  // namespace qel_exec_wiki::wiki_mcp
