/*
 * Turns the JSON arguments of a tool call into typed values, or into an invalid-arguments error
 * that the caller can return as it is. The readers look members up through one helper, which gives
 * null both for a missing member and for arguments that are no object; each reader then decides
 * what absence means: no filter, a default or a refusal. Optional results sit inside ArgResult, so
 * a caller tests for the error first and then for whether a value was given. No state is kept
 * between calls.
 */
#include "tools/args.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "qel_base/unicode.hpp"
#include "qel_base/uuid.hpp"
#include "tools/datetime_text.hpp"

namespace qel_eventlog_server::tools {

namespace {

using qel_base::json::Value;

// The pointer leads into `arguments` and is good only while that value lives unchanged. A member
// holding JSON null is found, not absent, so readers meet it themselves: log_level takes it as not
// given, limit refuses it.
const Value* member(const Value& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

struct LevelForms {
  format::LogLevel level;
  std::array<std::string_view, 4> forms;  // unused slots are empty
};

// Forms must be written in lower case, because read_level compares them whole with lower-cased
// input; a form with a capital letter would never match.
constexpr std::array<LevelForms, 4> kLevelForms{{
    {format::LogLevel::Information, {"information", "info", "информация", "информационное"}},
    {format::LogLevel::Error, {"error", "ошибка", "ошибки", ""}},
    {format::LogLevel::Warning, {"warning", "warn", "предупреждение", "предупреждения"}},
    {format::LogLevel::Note, {"note", "примечание", "примечания", ""}},
}};

// Trims and lower-cases the text, then looks for a whole form: " Ошибка " gives Error, while "err"
// is refused. The refusal quotes the text as received, or the compact JSON of an element that is
// not a string.
ArgResult<format::LogLevel> read_level(const Value& element) {
  if (!element.is_string()) return std::unexpected(log_level_error(qel_base::json::write_compact(element)));
  const auto& text = element.get_ref<const std::string&>();
  const auto folded = qel_base::unicode::to_lower(qel_base::unicode::trim(text));
  for (const auto& entry : kLevelForms) {
    // Without the emptiness test a blank string would match the unused slots and be read as Error.
    if (!folded.empty() && std::ranges::find(entry.forms, folded) != entry.forms.end()) return entry.level;
  }
  return std::unexpected(log_level_error(text));
}

}  // namespace

ArgResult<std::string> require_eventlog_path(const std::optional<std::string>& eventlog_path) {
  if (!eventlog_path) {
    return std::unexpected(
        jsonrpc::invalid_args("tools/call: сервер не инициализирован (нужен initialize._meta.qel_config)."));
  }
  return *eventlog_path;
}

std::optional<std::string> text_arg(const Value& arguments, std::string_view name) {
  const auto* value = member(arguments, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

ArgResult<std::string> required_text_arg(const Value& arguments, std::string_view name) {
  auto text = text_arg(arguments, name);
  if (!text) return std::unexpected(jsonrpc::invalid_args("Аргумент `" + std::string(name) + "` обязателен (string)."));
  return std::move(*text);
}

// Three outcomes: an error for a string that does not parse, an empty optional for a missing or
// non-string member, and otherwise the parsed bound.
ArgResult<std::optional<format::NaiveDateTime>> datetime_arg(const Value& arguments, std::string_view name) {
  const auto text = text_arg(arguments, name);
  if (!text) return std::optional<format::NaiveDateTime>{};
  auto parsed = parse_argument_datetime(*text);
  if (!parsed) {
    return std::unexpected(jsonrpc::invalid_args("`" + std::string(name) +
                                                 "` ожидается в формате YYYY-MM-DDTHH:MM:SS: " + parsed.error()));
  }
  return std::optional<format::NaiveDateTime>{*parsed};
}

std::optional<std::uint64_t> non_negative_integer(const Value& value) {
  // Unsigned is tested first, so that a number above the signed 64-bit maximum does not go through
  // the int64 read below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  // An integer past 2^64 reaches us as a whole double; it counts as the
  // largest value rather than as no integer at all.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Only whole doubles from 2^64 up are taken: 1e20 becomes the 64-bit maximum, while 5.0 and 2.5
  // give none.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number >= kTwoTo64 && std::floor(number) == number) return std::numeric_limits<std::uint64_t>::max();
  }
  return std::nullopt;
}

// Zero is refused rather than raised to 1, and a large number is cut without an error: 50000 gives
// 10000.
ArgResult<std::uint64_t> limit_arg(const Value& arguments) {
  const auto* value = member(arguments, "limit");
  if (value == nullptr) return kDefaultLimit;
  const auto limit = non_negative_integer(*value);
  if (!limit) return std::unexpected(jsonrpc::invalid_args("Аргумент `limit` ожидается как неотрицательное целое."));
  if (*limit == 0) return std::unexpected(jsonrpc::invalid_args("Аргумент `limit` должен быть > 0."));
  return std::min(*limit, kMaxLimit);
}

ArgResult<std::optional<LogLevels>> parse_log_levels(const Value& arguments) {
  const auto* value = member(arguments, "log_level");
  if (value == nullptr || value->is_null()) return std::optional<LogLevels>{};
  // An empty list has to be refused here: passed on as a present but empty set, it would make
  // level_allowed turn down every record.
  if (value->is_array() && value->empty()) {
    return std::unexpected(jsonrpc::invalid_args(
        "Аргумент `log_level`: список пуст. Укажите хотя бы один уровень или не передавайте аргумент вовсе."));
  }
  // A single value is wrapped into a one-element list, so "Error" and ["Error"] take the same
  // path. One bad element refuses the whole argument.
  const Value elements = value->is_array() ? *value : Value::array({*value});
  LogLevels levels;
  for (const auto& element : elements) {
    auto level = read_level(element);
    if (!level) return std::unexpected(std::move(level.error()));
    // Two spellings of one level count once: ["error", "Ошибка", "Warning"] gives Error, Warning.
    if (std::ranges::find(levels, *level) == levels.end()) levels.push_back(*level);
  }
  return std::optional<LogLevels>{std::move(levels)};
}

jsonrpc::RpcError log_level_error(std::string_view value_text) {
  return jsonrpc::invalid_args("Аргумент `log_level`: непонятное значение `" + std::string(value_text) +
                               "`. Допустимые: Information, Error, Warning, Note (можно по-русски: Информация, "
                               "Ошибка, Предупреждение, Примечание). Допускается список, например "
                               "[\"Error\",\"Warning\"].");
}

// Returns the parsed UUID written out again, not the caller's text, since mentions_object compares
// it byte for byte with lower-cased record text. The refusal quotes the text as it came.
ArgResult<std::string> object_id_arg(const Value& arguments, UuidMessage message) {
  auto text = required_text_arg(arguments, "object_id");
  if (!text) return std::unexpected(std::move(text.error()));
  const auto uuid = qel_base::Uuid::parse(*text);
  if (!uuid) {
    const std::string_view prefix = message == UuidMessage::WithForm
                                        ? "`object_id` ожидается как UUID (8-4-4-4-12 hex), получено: "
                                        : "`object_id` ожидается как UUID, получено: ";
    return std::unexpected(jsonrpc::invalid_args(std::string(prefix) + *text));
  }
  return uuid->to_string();
}

jsonrpc::RpcError step_error(std::string_view value_text) {
  return jsonrpc::invalid_args("Аргумент `step`: непонятное значение `" + std::string(value_text) +
                               "`. Допустимые: 10min, hour, day (можно по-русски: 10 минут, час, день).");
}

}  // namespace qel_eventlog_server::tools
