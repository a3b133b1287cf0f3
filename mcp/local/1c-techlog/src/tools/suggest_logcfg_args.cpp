/*
 * Reads the JSON arguments one after another into a LogcfgRequest and stops at the first one
 * refused. Each reader returns either a value or a finished error, and decides for itself what
 * absent, null and empty mean. Text from the caller that will end up in the XML is checked for
 * characters the format cannot hold, because escaping would not make them legal. Those checks run
 * for every scenario, even where the custom event list is not used.
 */
#include "tools/suggest_logcfg_args.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "tools/query_args.hpp"

namespace qel_techlog_server::tools::suggest_logcfg {
namespace {

using jsonrpc::RpcError;
using jsonrpc::Value;
template <typename T>
using Read = std::expected<T, RpcError>;

// Both limits are inclusive; 168 hours is seven days.
constexpr std::uint32_t kMinHours = 1;
constexpr std::uint32_t kMaxHours = 168;

std::unexpected<RpcError> fail(std::string message) { return std::unexpected(jsonrpc::invalid_args(std::move(message))); }

bool absent_or_null(const Value* value) { return value == nullptr || value->is_null(); }

// An empty part is refused explicitly, since all_of is true for an empty range and would accept
// `8.3.` with nothing after the last dot.
bool ascii_digits(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first character XML 1.0 cannot hold, escaped or not: a logcfg.xml
// with one is not well-formed and the 1C server would not read it.
std::optional<char32_t> first_non_xml_char(std::string_view text) {
  // The index advances by the decoded length, so a multi-byte character is judged once as a whole.
  // The loop ends only if that length is never zero.
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = qel_base::unicode::decode_at(text, i);
    const char32_t c = decoded.code_point;
    // Tab, line feed and carriage return are the control characters below 0x20 that XML permits,
    // so they pass; 0x0B, for example, is returned as a fault.
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) return c;
    i += decoded.length;
  }
  return std::nullopt;
}

// `what` names the value in the refusal, as "Значение `log_location`".
Read<void> check_xml_text(std::string_view what, std::string_view text) {
  const auto c = first_non_xml_char(text);
  if (!c) return {};
  return fail(fmt::format("{} содержит символ U+{:04X}, недопустимый в XML-файле logcfg.xml.", what,
                          static_cast<std::uint32_t>(*c)));
}

// Unlike the optional arguments below, null is not treated as absent here: it is found but is not
// a string, so it gets the type message.
Read<std::string> read_platform_version(const Value& arguments) {
  const auto* value = query::find_arg(arguments, "platform_version");
  if (value == nullptr) {
    return fail("Аргумент `platform_version` обязателен (string `8.N.NN` или `8.N.NN.NNNN`, N от 3 до 9).");
  }
  if (!value->is_string()) return fail("Аргумент `platform_version` должен быть string.");
  const auto& text = value->get_ref<const std::string&>();
  if (!is_platform_version(text)) {
    return fail(fmt::format(
        "`platform_version` должна соответствовать формату `8.N.NN` или `8.N.NN.NNNN`, N от 3 до 9 (получили `{}`). "
        "8.2/7.7 — out of scope MVP, см. `docs/22-compatibility-matrix.md`.",
        text));
  }
  return text;
}

Read<std::optional<std::vector<std::string>>> read_custom_events(const Value& arguments) {
  const auto* value = query::find_arg(arguments, "custom_events");
  // None is returned only for an absent or null argument. An empty array comes back as an empty
  // list, and scenario_events depends on that difference.
  if (absent_or_null(value)) return std::nullopt;
  if (!value->is_array()) return fail("Аргумент `custom_events` должен быть массивом строк или null.");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto& item = (*value)[i];
    // The type is tested before get_ref, which throws when the JSON value is not a string. The
    // index in the messages starts at 0.
    if (!item.is_string()) return fail(fmt::format("Элемент `custom_events[{}]` должен быть непустой строкой.", i));
    const auto& name = item.get_ref<const std::string&>();
    if (name.empty()) return fail(fmt::format("Элемент `custom_events[{}]` пустой.", i));
    if (auto checked = check_xml_text(fmt::format("Элемент `custom_events[{}]`", i), name); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    names.push_back(name);
  }
  return names;
}

Read<std::map<std::string, std::string, std::less<>>> read_custom_filters(const Value& arguments) {
  std::map<std::string, std::string, std::less<>> filters;
  const auto* value = query::find_arg(arguments, "custom_filters");
  // Absent, null and an empty object all give an empty map, so the writer needs no special case
  // for missing filters.
  if (absent_or_null(value)) return filters;
  if (!value->is_object()) return fail("Аргумент `custom_filters` должен быть object (map property→value) или null.");
  for (const auto& [name, filter] : value->items()) {
    if (!filter.is_string()) return fail(fmt::format("Значение `custom_filters[{}]` должно быть строкой.", name));
    if (name.empty()) return fail("Имя поля в `custom_filters` не может быть пустым.");
    // The name is checked as well as the value, because both are written as XML attribute values.
    // The name is checked first and its message does not quote it; only a name that passed appears
    // in the message about its value.
    if (auto checked = check_xml_text("Имя поля в `custom_filters`", name); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    const auto& text = filter.get_ref<const std::string&>();
    if (auto checked = check_xml_text(fmt::format("Значение `custom_filters[{}]`", name), text); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    filters.emplace(name, text);
  }
  return filters;
}

Read<std::optional<std::string>> read_log_location(const Value& arguments) {
  const auto* value = query::find_arg(arguments, "log_location");
  if (absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return fail("Аргумент `log_location` должен быть строкой или null.");
  // An empty string counts as no location, so the writer puts its placeholder there rather than an
  // empty attribute.
  if (value->get_ref<const std::string&>().empty()) return std::nullopt;
  if (auto checked = check_xml_text("Аргумент `log_location`", value->get_ref<const std::string&>()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return value->get<std::string>();
}

Read<std::uint32_t> read_history_hours(const Value& arguments) {
  const auto* value = query::find_arg(arguments, "history_hours");
  if (absent_or_null(value)) return 24;
  const auto hours = query::non_negative_integer(*value);
  if (!hours) return fail("Аргумент `history_hours` должен быть положительным целым.");
  // The value is capped before it is narrowed to 32 bits. A plain cast would turn 4294967297 into
  // 1, which is in range; capped, it becomes 4294967295 and is refused. For such large input the
  // message therefore shows the capped number.
  const auto capped = static_cast<std::uint32_t>(std::min<std::uint64_t>(*hours, std::numeric_limits<std::uint32_t>::max()));
  // Zero passes the non-negative check above and is refused here, with the range message.
  if (capped < kMinHours || capped > kMaxHours) {
    return fail(fmt::format("`history_hours` должно быть в диапазоне {}..={} (получили {}).", kMinHours, kMaxHours, capped));
  }
  return capped;
}

}  // namespace

// Splits at every dot and keeps empty parts, so a stray dot changes the number of parts or leaves
// an empty one. `8.3.24` gives 8, 3 and 24 and is accepted; `8.10.1` fails because its second part
// has two characters.
bool is_platform_version(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // This has to come first: the tests below index the parts directly, and the fourth exists only
  // when the count is 4.
  if (parts.size() != 3 && parts.size() != 4) return false;
  if (parts[0] != "8" || parts[1].size() != 1 || parts[1][0] < '3' || parts[1][0] > '9') return false;
  return ascii_digits(parts[2]) && (parts.size() == 3 || ascii_digits(parts[3]));
}

std::expected<LogcfgRequest, RpcError> read_request(const Value& arguments) {
  LogcfgRequest request;
  // The scenario is limited to `kScenarios` here, and scenario_events relies on that. The order of
  // the readers decides which error a request with several faults receives.
  auto scenario = query::required_choice_arg(arguments, "scenario", kScenarios);
  if (!scenario) return std::unexpected(std::move(scenario.error()));
  request.scenario = std::move(*scenario);
  auto version = read_platform_version(arguments);
  if (!version) return std::unexpected(std::move(version.error()));
  request.platform_version = std::move(*version);
  auto events = read_custom_events(arguments);
  if (!events) return std::unexpected(std::move(events.error()));
  request.custom_events = std::move(*events);
  auto filters = read_custom_filters(arguments);
  if (!filters) return std::unexpected(std::move(filters.error()));
  request.custom_filters = std::move(*filters);
  auto location = read_log_location(arguments);
  if (!location) return std::unexpected(std::move(location.error()));
  request.log_location = std::move(*location);
  auto hours = read_history_hours(arguments);
  if (!hours) return std::unexpected(std::move(hours.error()));
  request.history_hours = *hours;
  return request;
}

}  // namespace qel_techlog_server::tools::suggest_logcfg
