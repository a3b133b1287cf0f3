/*
 * Prepares a JSON value for sending out, in two phases joined by Premasked. premask strips the
 * access key and tenant tokens, copies all object keys into a list beside the value, and has the
 * tool result masker treat both as free text under a schema built from the value's own shape.
 * finish then runs each string through the remaining masking steps, refuses the whole value if
 * personal data is still found, and writes the masked keys back into the objects. The write-back
 * relies on collect_keys and rename_keys walking the value in the same order.
 */
#include "qel_exec_wiki/outbound_mask.hpp"

#include <array>
#include <unordered_set>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

namespace qel_exec_wiki::outbound_mask {
namespace {

namespace asio = boost::asio;
namespace anonymizer = qel_exec_core::anonymizer;
using nlohmann::json;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Replaces matches from left to right without overlap; the inserted text is not searched again.
// The needle must not be empty, or the position would never advance and the loop would not end.
std::string replace_all(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out += kSecretText;
    from = at + needle.size();
  }
  out.append(text, from);
  return out;
}

// Replaces each tenant token, meaning the prefix and the longest run of token characters after it.
std::string redact_tenant_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kTenantTokenPrefix); at != std::string_view::npos;
       at = text.find(kTenantTokenPrefix, at + 1)) {
    // The search restarts one character after the last hit, so it can land inside a token already
    // replaced. Without this skip, at - from would wrap around and the rest of the text would be
    // copied twice.
    if (at < from) continue;
    std::size_t end = at + kTenantTokenPrefix.size();
    while (end < text.size() && is_token_char(text[end])) ++end;
    // The prefix with nothing after it is no token and stays in the text.
    if (end == at + kTenantTokenPrefix.size()) continue;
    out.append(text, from, at - from);
    out += kSecretText;
    from = end;
  }
  out.append(text, from);
  return out;
}

// The mark for text to be masked, built once and shared by reference.
const json& freetext_node() {
  static const json node = {{"x-qel-mask", "freetext"}};
  return node;
}

json items_shape(const json& array);

// Joins the shapes of two values that must share one schema node. For the elements {"a":"x"} and
// {"a":"y","b":1}, property a stays free text and b is added with the empty shape of a number.
json merge(const json& first, const json& second) {
  if (first == second) return first;
  const bool objects = first.contains("properties") && second.contains("properties");
  const bool arrays = first.contains("items") && second.contains("items") && !first.contains("properties");
  if (objects) {
    json merged = first;
    for (const auto& [name, node] : second["properties"].items()) {
      json& slot = merged["properties"][name];
      // A null slot means the name is new to this shape: shape() never returns null, as even a
      // number gives an empty object.
      slot = slot.is_null() ? node : merge(slot, node);
    }
    return merged;
  }
  if (arrays) {
    json merged = first;
    merged["items"] = merge(first["items"], second["items"]);
    return merged;
  }
  // Shapes that disagree: free text, which refuses anything but a string.
  return freetext_node();
}

// Strings, objects and arrays of any depth; other values carry no text.
json shape(const json& value) {
  if (value.is_string()) return freetext_node();
  if (value.is_object()) {
    json properties = json::object();
    for (const auto& [name, member] : value.items()) properties[name] = shape(member);
    // Every name present in the value is listed, so nothing legitimate falls under
    // additionalProperties.
    return {{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  }
  if (value.is_array()) return {{"type", "array"}, {"items", items_shape(value)}};
  return json::object();
}

// One node for every element: the array walk masks string elements by its
// mark and walks the others by its properties and items.
json items_shape(const json& array) {
  // The mark is there from the start, even for an empty array. The array ["a", {"n":"b"}, ["c"]]
  // ends as one node holding the mark, a properties entry for n, and items with a mark of its own.
  json node = freetext_node();
  for (const json& element : array) {
    if (element.is_object()) {
      // Starts from the names that earlier elements brought in, so that objects with different
      // members add up to one set of properties.
      json properties = node.contains("properties") ? node["properties"] : json::object();
      for (const auto& [name, member] : element.items()) {
        json& slot = properties[name];
        slot = slot.is_null() ? shape(member) : merge(slot, shape(member));
      }
      node["properties"] = std::move(properties);
    } else if (element.is_array()) {
      node["items"] = node.contains("items") ? merge(node["items"], items_shape(element)) : items_shape(element);
    }
  }
  return node;
}

// Lists a key before the keys inside its member: {"a":{"b":1},"c":2} gives a, b, c. Repeated names
// are listed again, since rename_keys uses up one entry per member.
void collect_keys(const json& value, json& keys) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      keys.push_back(name);
      collect_keys(member, keys);
    }
  } else if (value.is_array()) {
    for (const json& element : value) collect_keys(element, keys);
  }
}

// The value with its keys taken, in the order collected, from `keys`;
// false when two keys of one object became one.
bool rename_keys(json& value, const json& keys, std::size_t& next) {
  if (value.is_object()) {
    // The new object is built apart, so that new names cannot disturb the order in which the old
    // ones are visited.
    json renamed = json::object();
    for (auto& [name, member] : value.items()) {
      // The entry is taken before going into the member, matching collect_keys. A list that is too
      // short, or an entry that is not a string, makes the JSON library throw.
      const std::string& key = keys.at(next++).get_ref<const std::string&>();
      if (!rename_keys(member, keys, next)) return false;
      // Masking can turn two different names into the same label; going on would silently drop one
      // of the members.
      if (renamed.contains(key)) return false;
      renamed[key] = std::move(member);
    }
    value = std::move(renamed);
  } else if (value.is_array()) {
    for (json& element : value) {
      if (!rename_keys(element, keys, next)) return false;
    }
  }
  return true;
}

// Iterating a JSON object this way yields its members only, so object keys are left unchanged.
// They are reached through the separate key list.
template <class Rewrite>
void rewrite_strings(json& value, const Rewrite& rewrite) {
  if (value.is_string()) {
    value = rewrite(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (json& element : value) rewrite_strings(element, rewrite);
  }
}

// Keys are rewritten through the key list only.
template <class Rewrite>
json rewrite_keys(const json& value, const Rewrite& rewrite) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [name, member] : value.items()) out[rewrite(name)] = rewrite_keys(member, rewrite);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& element : value) out.push_back(rewrite_keys(element, rewrite));
    return out;
  }
  if (value.is_string()) return rewrite(value.get_ref<const std::string&>());
  return value;
}

}  // namespace

// An empty access key means there is none to remove, and it must not reach replace_all. Tenant
// tokens are replaced in either case.
std::string redact_secrets(std::string_view text, std::string_view access_key) {
  std::string out = access_key.empty() ? std::string(text) : replace_all(text, access_key);
  return redact_tenant_tokens(out);
}

json freetext_schema(const json& value) { return shape(value); }

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::expected<Premasked, Refusal>> premask(const OutboundDeps& deps, std::string tool, json value,
                                                          std::string_view access_key, Origin origin) {
  const auto redact = [access_key](std::string_view text) { return redact_secrets(text, access_key); };
  // Secrets go first, in keys as well as values, so the masker is never handed them.
  json redacted = rewrite_keys(value, redact);
  json keys = json::array();
  collect_keys(redacted, keys);
  // Keys become plain strings here because the schema marks only values for masking.
  json wrapped = {{"value", std::move(redacted)}, {"keys", std::move(keys)}};
  // Built before wrapped is moved into the masker, as it reads the shape from it.
  const json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties", {{"value", shape(wrapped["value"])}, {"keys", {{"type", "array"}, {"items", freetext_node()}}}}}};

  std::array<std::uint8_t, 16> id{};
  deps.random->fill(id, "trace id");
  const anonymizer::tool_result_masker::MaskCallInfo call{
      .mcp_server_id = "1d-evid",
      .tool_name = std::move(tool),
      .arguments = json::object(),
      .unmasked_pairs = {},
      .trace_id = qel_base::Uuid::v4_from_random(id),
      .session_id = std::nullopt,
      .elapsed_ms = 0,
      // What the service wrote goes as written but for the program's secrets.
      .server_masks_restored = origin == Origin::Service,
  };
  // deps is used through a reference and access_key is a view, so the caller must keep both alive
  // until the awaited call ends.
  const anonymizer::AnonymizerContext context{*deps.db, *deps.events, *deps.clock};
  auto masked =
      co_await anonymizer::tool_result_masker::mask_tool_result(context, call, std::move(wrapped), schema);
  if (!masked) co_return std::unexpected(Refusal{Refusal::Kind::MaskFailed, {}});
  co_return Premasked{std::move(masked->value)};
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::outbound_mask

namespace qel_exec_wiki::outbound_mask {

// Works on the output of premask and needs no suspension. With a null or failed remasker the text
// skips that replacement, but the other masking steps still run.
std::expected<json, Refusal> finish(Premasked premasked, const anonymizer::Remasker* remasker) {
  std::set<std::string> categories;
  // Whoever wrote it, a known value in clear leaves as the label of its kind.
  const auto stage = [&](const std::string& text) {
    std::string remasked =
        remasker != nullptr && !remasker->is_failed() ? anonymizer::remasker::replace(*remasker, text) : text;
    auto staged = anonymizer::contour3::mask_structural(anonymizer::adapter_log_mask::mask_line(remasked));
    // Findings from every string are gathered before deciding, so the refusal names all the
    // categories at once.
    for (const auto& finding : staged.residual_findings) categories.insert(finding.category);
    categories.merge(residual_spellings(staged.staged_text));
    return std::move(staged.staged_text);
  };
  json& result = premasked.wrapped;
  // The value and the key list sit in the same object, so this one pass covers both.
  rewrite_strings(result, stage);
  // One finding in any string or key refuses the whole value; no part of it is returned.
  if (!categories.empty()) return std::unexpected(Refusal{Refusal::Kind::Residual, std::move(categories)});
  json out = std::move(result["value"]);
  std::size_t next = 0;
  // This comes after the residual check, so the names put back are the staged ones.
  if (!rename_keys(out, result["keys"], next)) return std::unexpected(Refusal{Refusal::Kind::MaskFailed, {}});
  return out;
}

}  // namespace qel_exec_wiki::outbound_mask
