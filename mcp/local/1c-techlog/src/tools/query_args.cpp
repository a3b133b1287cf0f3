/*
 * Reads and checks tool arguments and turns times back into text. The readers look a member up
 * with find_arg and give a value, nothing, or an invalid-arguments error that names the argument.
 * Times become a QueryTime, a microsecond count of wall time without a zone: text with an offset
 * is shifted to the given zone, zoneless text is taken as it stands. sql_timestamp and format_time
 * split that count through `civil` and apply no zone again.
 */
#include "tools/query_args.hpp"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"

namespace qel_techlog_server::tools::query {
namespace {

using std::chrono::microseconds;

// Compared byte for byte, so `excp` is refused. The error text in event_name_filter_arg repeats
// this list by hand; change both together.
constexpr std::string_view event_names[] = {"EXCP", "TLOCK",   "CONN",
                                            "SDBL", "DBMSSQL", "ATTN"};

// Reads exactly `count` digits from `at`; a sign, a space or text that is too short gives none. In
// `2026-05-13`, position 5 with count 2 gives 5.
std::optional<unsigned> digits(std::string_view text, std::size_t at,
                               std::size_t count) {
  if (at + count > text.size())
    return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// "%Y-%m-%dT%H:%M:%S" with an optional fraction of any length, no zone.
std::optional<QueryTime> parse_zoneless(std::string_view text) {
  // The length test must come first, as it keeps the fixed positions after it in range. 19 is the
  // length of `2026-05-13T23:00:00`.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2),
             day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2),
             second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second)
    return std::nullopt;
  // The month is checked before days_in_month is asked about it. 30 February is refused here.
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > qel_base::time::days_in_month(*year, *month))
    return std::nullopt;
  // A leap second, written as 60, is refused.
  if (*hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  std::int64_t micros = 0;
  if (text.size() > 19) {
    // After the seconds only a dot with at least one digit may follow, so `23:00:00.` and a
    // trailing `Z` both fail.
    if (text[19] != '.' || text.size() == 20)
      return std::nullopt;
    // The first digit is worth 100'000 microseconds and each next one a tenth of that: `.123` adds
    // 100'000, 20'000 and 3'000. From the seventh digit on the scale is 0, so further digits are
    // checked but add nothing, and `.1234567` gives 123'456.
    std::int64_t scale = 100'000;
    for (std::size_t i = 20; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9')
        return std::nullopt;
      micros += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  const auto days = qel_base::time::days_from_civil(
      {static_cast<std::int32_t>(*year), *month, *day});
  const std::int64_t seconds =
      days * 86'400 + *hour * 3600 + *minute * 60 + *second;
  return QueryTime{microseconds{seconds * 1'000'000 + micros}};
}

RpcError invalid(std::string message) {
  return jsonrpc::invalid_args(std::move(message));
}

struct Civil {
  qel_base::time::CivilTime time;
  std::uint32_t micros = 0;
};

Civil civil(QueryTime t) {
  const auto count = t.time_since_epoch().count();
  auto seconds = count / 1'000'000;
  auto micros = count % 1'000'000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder; one second
  // is borrowed to fix it. A count of -1 becomes second -1 with 999'999 microseconds, which is
  // 1969-12-31 23:59:59.999999.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  return {qel_base::time::civil_from_unix(seconds),
          static_cast<std::uint32_t>(micros)};
}

} // namespace

// The pointer leads into `arguments` and is good only as long as that value lives unchanged. A
// member that is JSON null still gives a pointer, so callers that treat null as absent test for it
// themselves.
const Value *find_arg(const Value &arguments, std::string_view name) {
  if (!arguments.is_object())
    return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

// Tells a usable count from a negative number, a fraction or another type, all of which give none;
// the caller chooses the error text.
std::optional<std::uint64_t> non_negative_integer(const Value &value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

RpcError not_initialized() {
  return invalid("tools/call: сервер не инициализирован (нужен "
                 "initialize._meta.qel_config).");
}

RpcError to_not_after_from() {
  return invalid("Параметр `to` должен быть позже `from`.");
}

std::expected<QueryTime, RpcError> parse_timestamp_arg(std::string_view text,
                                                       std::string_view name,
                                                       const OffsetAt &zone) {
  // Text with an offset is tried first; parse_zoneless takes what has none. With a zone of +05:00,
  // `2026-05-13T23:00:00+03:00` is 20:00 UTC and becomes 01:00 on 14 May. Nanoseconds are cut to
  // whole microseconds.
  if (auto instant = qel_base::rfc3339::parse(text)) {
    // The index holds the server's wall time, as index_techlog reads it too.
    const auto local = format::timestamp::local_seconds_at(
        std::chrono::sys_seconds{std::chrono::seconds{instant->unix_seconds}},
        zone);
    return QueryTime{local.time_since_epoch() +
                     microseconds{instant->nanosecond / 1000}};
  }
  if (auto zoneless = parse_zoneless(text))
    return *zoneless;
  return std::unexpected(invalid(
      fmt::format("`{}` не парсится как ISO 8601 timestamp (получили `{}`). "
                  "Примеры: `2026-05-13T23:00:00`, "
                  "`2026-05-13T23:00:00.123`, `2026-05-13T23:00:00+03:00`.",
                  name, text)));
}

std::expected<std::optional<QueryTime>, RpcError>
optional_timestamp_arg(const Value &arguments, std::string_view name,
                       const OffsetAt &zone) {
  const auto *value = find_arg(arguments, name);
  // Absent and null both mean no bound; any other type but a string is an error, so a number is
  // not silently ignored.
  if (value == nullptr || value->is_null())
    return std::nullopt;
  if (!value->is_string()) {
    return std::unexpected(invalid(fmt::format(
        "Аргумент `{}` должен быть string (ISO 8601) или null.", name)));
  }
  return parse_timestamp_arg(value->get_ref<const std::string &>(), name, zone);
}

std::expected<QueryTime, RpcError>
required_timestamp_arg(const Value &arguments, std::string_view name,
                       const OffsetAt &zone) {
  const auto *value = find_arg(arguments, name);
  if (value == nullptr) {
    return std::unexpected(invalid(
        fmt::format("Аргумент `{}` обязателен (ISO 8601 string).", name)));
  }
  // Null ends here too: a required time has no empty form, unlike in optional_timestamp_arg.
  if (!value->is_string()) {
    return std::unexpected(invalid(
        fmt::format("Аргумент `{}` должен быть string (ISO 8601).", name)));
  }
  return parse_timestamp_arg(value->get_ref<const std::string &>(), name, zone);
}

std::expected<std::optional<std::string>, RpcError>
event_name_filter_arg(const Value &arguments, std::string_view name) {
  const auto *value = find_arg(arguments, name);
  // A value of another type, like an empty string, means no filter. Only a non-empty string
  // outside the list is an error.
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  const auto &text = value->get_ref<const std::string &>();
  if (text.empty())
    return std::nullopt;
  for (auto known : event_names) {
    if (text == known)
      return text;
  }
  return std::unexpected(
      invalid(fmt::format("Аргумент `{}` должен быть одним из: EXCP, TLOCK, "
                          "CONN, SDBL, DBMSSQL, ATTN. Получили: `{}`.",
                          name, text)));
}

std::expected<std::string, RpcError>
required_choice_arg(const Value &arguments, std::string_view name,
                    std::span<const std::string_view> allowed) {
  const auto *value = find_arg(arguments, name);
  // A missing member, another type and an empty string share one message; the list of choices is
  // shown only for text that matches none of them.
  if (value == nullptr || !value->is_string() ||
      value->get_ref<const std::string &>().empty()) {
    return std::unexpected(invalid(
        fmt::format("Аргумент `{}` обязателен (непустая string).", name)));
  }
  const auto &text = value->get_ref<const std::string &>();
  for (auto choice : allowed) {
    if (text == choice)
      return text;
  }
  return std::unexpected(invalid(
      fmt::format("Аргумент `{}` должен быть одним из: {}. Получили: `{}`.",
                  name, fmt::join(allowed, ", "), text)));
}

// A larger limit is lowered without an error: 5000 gives 1000. The default is returned as passed,
// without the cap, so the caller must choose one within it.
std::expected<std::uint64_t, RpcError> limit_arg(const Value &arguments,
                                                 std::uint64_t default_limit) {
  constexpr std::uint64_t cap = 1000;
  const auto *value = find_arg(arguments, "limit");
  if (value == nullptr || value->is_null())
    return default_limit;
  const auto limit = non_negative_integer(*value);
  if (!limit)
    return std::unexpected(
        invalid("Аргумент `limit` должен быть неотрицательным целым."));
  if (*limit == 0)
    return std::unexpected(invalid("Аргумент `limit` должен быть > 0."));
  return std::min(*limit, cap);
}

// Has no error path: a number, null or an empty string reads the same as an absent member. The
// text is copied, so it may outlive `arguments`.
std::optional<std::string> optional_text_arg(const Value &arguments,
                                             std::string_view name) {
  const auto *value = find_arg(arguments, name);
  if (value == nullptr || !value->is_string() ||
      value->get_ref<const std::string &>().empty())
    return std::nullopt;
  return value->get<std::string>();
}

// Every field has a fixed width and the fraction has six digits, as in `2026-05-13
// 23:00:00.123000`, so for four-digit years the order of the texts is the order of the times.
std::string sql_timestamp(QueryTime t) {
  const auto [c, micros] = civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", c.date.year,
                     c.date.month, c.date.day, c.hour, c.minute, c.second,
                     micros);
}

// Parts that are not shown are cut, not rounded: 23:00:59 without seconds reads 23:00. `separator`
// stands between the date and the hour.
std::string format_time(QueryTime t, bool with_seconds, char separator) {
  const auto c = civil(t).time;
  auto text =
      fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}", c.date.year, c.date.month,
                  c.date.day, separator, c.hour, c.minute);
  if (with_seconds)
    text += fmt::format(":{:02}", c.second);
  return text;
}

} // namespace qel_techlog_server::tools::query
