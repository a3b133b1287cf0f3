/*
 * Turns JSON tool arguments into typed values and answers the first fault with an
 * invalid-arguments error. The arg_ readers handle one key each, and the two parse functions chain
 * them in a fixed order, so input with several faults reports only the first in that order.
 * parse_page_content also reads the content of stored proposals when they are applied, so a
 * stricter rule here can make a pending proposal impossible to apply. Keys that are not asked for
 * are ignored.
 */
#include "qel_exec_wiki/wiki/args.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace qel_exec_wiki::wiki::args {
namespace {

std::unexpected<WikiMcpError> invalid(std::string text) {
  return std::unexpected(WikiMcpError::invalid_arguments(std::move(text)));
}

// The pointer refers into the object and is valid only while that object lives unchanged. Null
// means the key is absent; a key holding JSON null gives a real pointer, which the optional
// readers test separately.
const Json* find(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One item with a comma, such as "a,b", rejects the whole list; nothing is split or dropped. The
// list is taken by value and moved back out.
ArgResult<std::vector<std::string>> comma_free(std::vector<std::string> items, std::string_view key) {
  for (const auto& item : items) {
    if (item.find(',') != std::string::npos) return invalid(fmt::format("элементы '{}' не должны содержать запятых", key));
  }
  return items;
}

// The error text in parse_page_content spells these names out again, so a new layer has to be
// added in both places.
constexpr std::array<std::string_view, 4> kLayers{"reference", "pattern", "approach", "capability_advisory"};

// Required, since it reads through arg_string: a missing key, null or an empty string fails before
// the level is looked up.
ArgResult<Level> level_arg(const Json& object, std::string_view key) {
  auto text = arg_string(object, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto level = level_from(*text)) return *level;
  return invalid(fmt::format("'{}' должно быть low|medium|high, получено '{}'", key, *text));
}

}  // namespace

ArgResult<void> require_object(const Json& arguments) {
  if (!arguments.is_object()) return invalid("аргументы должны быть JSON-объектом");
  return {};
}

// JSON null counts as a wrong type here, not as a missing key. Only a string of length zero is
// refused as empty; one made of blanks passes.
ArgResult<std::string> arg_string(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (!value) return invalid(fmt::format("'{}' обязательно", key));
  if (!value->is_string()) return invalid(fmt::format("'{}' должно быть строкой", key));
  auto text = value->get<std::string>();
  if (text.empty()) return invalid(fmt::format("'{}' не может быть пустой строкой", key));
  return text;
}

ArgResult<std::optional<std::string>> arg_opt_string(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  // Absent and null both mean "not given". An empty string does not: it goes on to arg_string and
  // is an error, so a present result is never empty.
  if (!value || value->is_null()) return std::nullopt;
  auto text = arg_string(object, key);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

ArgResult<std::vector<std::string>> arg_string_list(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  // Absent and null give an empty list, so a caller cannot tell them from an explicit []. Empty
  // strings inside the array are accepted.
  if (!value || value->is_null()) return std::vector<std::string>{};
  if (!value->is_array()) return invalid(fmt::format("'{}' должно быть массивом строк", key));
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) return invalid(fmt::format("элементы '{}' должны быть строками", key));
    items.push_back(item.get<std::string>());
  }
  return items;
}

ArgResult<std::int64_t> arg_positive_int(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (!value) return invalid(fmt::format("'{}' обязательно", key));
  std::int64_t number = 0;
  // is_number_integer is true for unsigned values too, hence the second test. The parser stores
  // non-negative integers as unsigned: 5 takes the next branch, while -3 takes this one and fails
  // the check for at least 1. A float such as 5.0 matches neither and is refused.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    number = value->get<std::int64_t>();
  } else if (value->is_number_unsigned() && value->get<std::uint64_t>() <= INT64_MAX) {
    number = static_cast<std::int64_t>(value->get<std::uint64_t>());
  } else {
    return invalid(fmt::format("'{}' должно быть целым числом", key));
  }
  if (number < 1) return invalid(fmt::format("'{}' должно быть >= 1", key));
  return number;
}

// Absent and null mean false. There is no conversion: 1 and "true" are errors.
ArgResult<bool> arg_bool(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return invalid(fmt::format("'{}' должно быть true или false", key));
  return value->get<bool>();
}

ArgResult<page_write::PageContent> parse_page_content(const Json& content) {
  if (!content.is_object()) return invalid("'content' должно быть JSON-объектом");
  page_write::PageContent out;
  // Each key is paired with the field it fills. All four are required and must not be empty.
  for (auto [key, field] : {std::pair{"title", &out.title}, {"body_compiled", &out.body_compiled},
                            {"concept_id", &out.concept_id}, {"layer", &out.layer}}) {
    auto text = arg_string(content, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  if (std::find(kLayers.begin(), kLayers.end(), out.layer) == kLayers.end()) {
    return invalid(fmt::format("'layer' должно быть одним из reference|pattern|approach|capability_advisory, получено '{}'",
                               out.layer));
  }
  // Both lists are optional, but their items must be free of commas.
  for (auto [key, field] : {std::pair{"tags", &out.tags}, {"applies_to_skills", &out.applies_to_skills}}) {
    auto list = arg_string_list(content, key);
    if (!list) return std::unexpected(std::move(list.error()));
    auto checked = comma_free(std::move(*list), key);
    if (!checked) return std::unexpected(std::move(checked.error()));
    *field = std::move(*checked);
  }
  // Optional fields stay empty when absent. last_validated is taken as plain text; its form is not
  // checked here.
  for (auto [key, field] : {std::pair{"parent_id", &out.parent_id}, {"body_natural", &out.body_natural},
                            {"body_code", &out.body_code}, {"last_validated", &out.last_validated}}) {
    auto text = arg_opt_string(content, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return out;
}

ArgResult<page_write::WriteArgs> parse_write_args(const Json& arguments) {
  if (auto object = require_object(arguments); !object) return std::unexpected(std::move(object.error()));
  page_write::WriteArgs out;
  auto action = arg_string(arguments, "action");
  if (!action) return std::unexpected(std::move(action.error()));
  if (*action != "create" && *action != "update") {
    return invalid(fmt::format("'action' должно быть 'create' или 'update', получено '{}'", *action));
  }
  // Only the two exact spellings reach this line, so false surely means create.
  out.is_update = *action == "update";
  auto page_id = arg_opt_string(arguments, "page_id");
  if (!page_id) return std::unexpected(std::move(page_id.error()));
  out.page_id = std::move(*page_id);
  // A create may carry a page_id as well, and it is passed on. An empty page_id has already failed
  // in arg_opt_string, so this test sees only absent or null.
  if (out.is_update && !out.page_id) return invalid("'page_id' обязателен при action='update'");
  const Json* content = find(arguments, "content");
  // Catches only the absent key; content of a wrong type is refused by parse_page_content with its
  // own message.
  if (!content) return invalid("'content' обязательно");
  auto parsed = parse_page_content(*content);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  out.content = std::move(*parsed);
  auto significance = level_arg(arguments, "significance");
  if (!significance) return std::unexpected(std::move(significance.error()));
  out.significance = *significance;
  auto confidence = level_arg(arguments, "confidence");
  if (!confidence) return std::unexpected(std::move(confidence.error()));
  out.confidence = *confidence;
  auto trace = arg_opt_string(arguments, "source_trace_id");
  if (!trace) return std::unexpected(std::move(trace.error()));
  out.source_trace_id = std::move(*trace);
  return out;
}

}  // namespace qel_exec_wiki::wiki::args
