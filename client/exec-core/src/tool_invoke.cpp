/*
 * Supplies default answers for a tool adapter, decides which calls need the user's confirmation,
 * and strips the consent mark from JSON. The tool list is first reduced to a map of tools that ask
 * for confirmation. At call time that map is consulted first and the catalog of known names
 * second, and a name found in neither also needs confirmation. Removal of the consent mark is
 * independent of this lookup and changes the object in place.
 */
#include "qel_exec_core/tool_invoke.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::tool_invoke {

namespace {

// Only a JSON `true` counts; the string "true" or the number 1 reads as false.
bool flag(const Json& annotation, std::string_view key) {
  const auto it = annotation.find(key);
  return it != annotation.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> side_effects(const Json& annotation) {
  std::vector<std::string> out;
  const auto it = annotation.find("side_effects");
  if (it == annotation.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// An absent, non-string or empty `human_summary` falls back to a standard sentence, so the dialog
// text is never empty.
std::string summary(const Json& annotation, const std::string& tool, bool destructive) {
  const auto it = annotation.find("human_summary");
  if (it != annotation.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  if (destructive) return fmt::format("Разрушительная операция «{}». Подтвердите выполнение.", tool);
  return fmt::format("Операция «{}» требует подтверждения.", tool);
}

}  // namespace

// The arguments are discarded here, so the answer depends on the tool name alone.
boost::asio::awaitable<std::optional<DestructiveInfo>> McpAdapter::confirmation_for_call(std::string tool, Json) {
  co_return co_await confirmation_for(std::move(tool));
}

boost::asio::awaitable<std::optional<Json>> McpAdapter::output_schema(std::string) { co_return std::nullopt; }

boost::asio::awaitable<std::shared_ptr<const InputValidator>> McpAdapter::input_validator(std::string) {
  co_return nullptr;
}

// A tool counts as listed when it has an output schema or an input validator; with the bodies
// above, which give neither, the answer is false. The name is copied for the first call because
// the second still needs it.
boost::asio::awaitable<bool> McpAdapter::lists(std::string tool) {
  const std::optional<Json> output = co_await output_schema(tool);
  if (output) co_return true;
  const auto input = co_await input_validator(std::move(tool));
  co_return input != nullptr;
}

boost::asio::awaitable<std::optional<std::uint32_t>> McpAdapter::is_alive() { co_return std::nullopt; }

boost::asio::awaitable<std::expected<Json, McpError>> McpAdapter::request(std::string method, Json) {
  co_return std::unexpected(
      McpError::invalid_response(fmt::format("{}: метод не поддержан этим переходником", method)));
}

// Holds only tools that ask for confirmation. Absence from the map doesn't show that a tool is
// harmless: it may be unknown, which is why confirmation_from_catalog also takes the catalog.
DestructiveMap destructive_info(const std::vector<mcp_host::ToolDescriptor>& tools) {
  DestructiveMap map;
  for (const auto& tool : tools) {
    if (!tool.raw.is_object()) continue;
    const auto annotation = tool.raw.find("x-qel-destructive");
    if (annotation == tool.raw.end() || !annotation->is_object()) continue;
    const bool destructive = flag(*annotation, "destructive");
    // Either flag is enough. With `confirmation_required` alone the tool still enters the map, but
    // with the milder standard sentence.
    if (!destructive && !flag(*annotation, "confirmation_required")) continue;
    map.insert_or_assign(tool.name,
                         DestructiveInfo{summary(*annotation, tool.name, destructive), side_effects(*annotation)});
  }
  return map;
}

namespace {

// The name as the dialog quotes it: the service chose it, so it may close the
// quote, run on to word the dialog, or turn the rest of the sentence round
// with a bidirectional mark. Quotes become apostrophes, every control, format
// character and line or paragraph separator a visible \u{…} escape, and
// the name is cut at 80 characters.
std::string quoted_name(std::string_view tool) {
  constexpr std::size_t kShown = 80;
  std::string out;
  std::size_t shown = 0;
  for (std::size_t offset = 0; offset < tool.size(); ++shown) {
    const auto decoded = qel_base::unicode::decode_at(tool, offset);
    // Takes at least one byte, so the loop moves on even if the decoder reports a length of zero.
    const std::string_view piece = tool.substr(offset, std::max<std::size_t>(1, decoded.length));
    offset += piece.size();
    // Tested once a further character has been found, so a name of exactly 80 is returned whole
    // and one of 81 gets the "…". An escape counts as the single character it replaces, so the
    // output can be longer than 80.
    if (shown == kShown) return out + "…";
    const char32_t c = decoded.code_point;
    if (c == U'«' || c == U'»' || c == U'"') {
      out += '\'';
    } else if (qel_base::unicode::is_invisible(c)) {
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(c));
    } else {
      out += piece;
    }
  }
  return out;
}

}  // namespace

std::optional<DestructiveInfo> confirmation_from_catalog(const DestructiveMap& destructive,
                                                         const std::unordered_set<std::string>& catalog,
                                                         std::string_view tool) {
  const std::string name(tool);
  // The map goes first, so a tool that asks for confirmation gets it whether or not the catalog
  // lists it.
  if (const auto it = destructive.find(name); it != destructive.end()) return it->second;
  if (catalog.contains(name)) return std::nullopt;
  qel_observability::warn("qel::confirmation", "tool absent from catalog; confirmation required", {{"tool", tool}});
  return DestructiveInfo{
      fmt::format("Инструмент «{}» отсутствует в каталоге и может изменить данные.", quoted_name(tool)), {}};
}

namespace {

// Only `key` is folded to lower case, so kConsentKey itself must contain no capital ASCII letters.
// The length test comes first and rules out mere prefixes.
bool is_consent_key(std::string_view key) {
  return key.size() == kConsentKey.size() && std::ranges::equal(key, kConsentKey, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

// Scans every key instead of looking up one, because an object may hold several spellings that
// differ in case. `erase` returns the next position, so the iterator moves by hand only when
// nothing was removed.
bool drop_top_level_mark(Json& object) {
  if (!object.is_object()) return false;
  bool dropped = false;
  for (auto it = object.begin(); it != object.end();) {
    if (is_consent_key(it.key())) {
      it = object.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

}  // namespace

bool drop_consent_mark(Json& object) {
  bool dropped = drop_top_level_mark(object);
  if (object.is_object()) {
    // The call stands to the left of `||` so that `_meta` is cleaned even when the top level
    // already yielded a mark; the other way round it would be skipped. Only these two levels are
    // searched.
    if (const auto inner = object.find("_meta"); inner != object.end()) dropped = drop_top_level_mark(*inner) || dropped;
  }
  return dropped;
}

}  // namespace qel_exec_core::tool_invoke
