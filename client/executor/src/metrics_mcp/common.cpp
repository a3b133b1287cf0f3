/*
 * Turns a caller's period into checked Unix seconds, writes times and source names for the texts,
 * and maps tool errors to messages and codes. Period parsing works on untrusted JSON numbers, so
 * its arithmetic saturates instead of overflowing, and an absurd span then fails the length check
 * like any other long one. The functions keep no state; the current time and the offset come in
 * from outside. MetricsMcpError holds only a kind and a detail, and each of its texts and codes is
 * derived from these on request.
 */
#include "metrics_mcp/common.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_exec_reports/store_access.hpp"
#include "qel_metrics_store/local_days.hpp"

namespace qel_executor::metrics_mcp {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Beyond this many days from 1970 the calendar texts are not written.
constexpr std::int64_t kCalendarDays = 11'000'000;

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // On overflow the true sign is known from the operands: equal signs give the maximum, different
  // signs the minimum.
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) == (b < 0) ? kMax : kMin;
  return out;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> whole(const Json& value) {
  // The JSON library reports unsigned numbers as integers too, so they are excluded here and
  // range-checked below; a value above the signed maximum would otherwise wrap to a negative one.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

std::string field_text(std::string_view field) { return fmt::format("поле {} должно быть целым числом секунд Unix", field); }

constexpr std::string_view kTooLong = "период длиннее двух лет: столько история не хранится";

}  // namespace

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Overflow with a positive b means the result fell below the range, otherwise above it: kMin - 1
  // gives kMin, and kMax - (-1) gives kMax.
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? kMin : kMax;
  return out;
}

// The pointer refers into `object` and is valid only while that lives unchanged. A member that is
// present but null gives a non-null pointer.
const Json* member_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::expected<Period, std::string> parse_period(const Json* period, std::int64_t now) {
  // No period means the last 24 hours: now = 1,700,000,000 gives from = 1,699,913,600.
  if (period == nullptr || period->is_null()) return Period{saturating_sub(now, kDay), now};
  if (!period->is_object()) return std::unexpected(std::string("аргументы должны быть объектом JSON"));
  // last_hours wins over from and to when all are present. A null last_hours counts as present and
  // is refused as not whole.
  if (const Json* hours = member_of(*period, "last_hours")) {
    const auto count = whole(*hours);
    if (!count || *count < 1) return std::unexpected(std::string("last_hours должно быть целым больше нуля"));
    // 17,520 hours make exactly 63,072,000 seconds and pass; 17,521 are refused. A huge count
    // saturates in the product and is caught by the span check.
    const Period out{saturating_sub(now, saturating_mul(*count, 3600)), now};
    if (saturating_sub(out.to, out.from) > kMaxSpan) return std::unexpected(std::string(kTooLong));
    return out;
  }
  const Json* from = member_of(*period, "from");
  const Json* to = member_of(*period, "to");
  if (from == nullptr || to == nullptr) {
    return std::unexpected(std::string("период задаётся парой from и to или полем last_hours"));
  }
  const auto start = whole(*from);
  if (!start) return std::unexpected(field_text("from"));
  const auto end = whole(*to);
  if (!end) return std::unexpected(field_text("to"));
  // Equal ends are refused too, so a period from this branch is at least one second long and its
  // length can be divided by.
  if (*start >= *end) return std::unexpected(std::string("конец периода должен быть позже начала"));
  if (saturating_sub(*end, *start) > kMaxSpan) return std::unexpected(std::string(kTooLong));
  return Period{*start, *end};
}

std::string format_day_time(std::int32_t offset_s, std::int64_t unix_seconds) {
  std::int64_t local = 0;
  // The overflow test must come first, since `local` is meaningful only when the addition fitted.
  if (__builtin_add_overflow(unix_seconds, static_cast<std::int64_t>(offset_s), &local) ||
      local / kDay > kCalendarDays || local / kDay < -kCalendarDays) {
    return std::to_string(unix_seconds);
  }
  const auto civil = qel_base::time::civil_from_unix(local);
  // An offset of 10,800 with second 0 gives "01.01 03:00". The year is not written.
  return fmt::format("{:02}.{:02} {:02}:{:02}", civil.date.day, civil.date.month, civil.hour, civil.minute);
}

std::string source_label(std::string_view source) {
  struct Label {
    std::string_view code;
    std::string_view text;
  };
  static constexpr std::array<Label, 12> kLabels{{
      {"db", "показатели СУБД"},
      {"dbms", "показатели СУБД"},
      {"own", "своё накопление при открытой программе"},
      {"client", "своё накопление при открытой программе"},
      {"rac", "кластер 1С"},
      {"cluster", "кластер 1С"},
      {"oslog", "системные журналы ОС"},
      {"syslog", "системные журналы ОС"},
      {"agent", "непрерывный сбор службой"},
      {"service", "непрерывный сбор службой"},
      {"techlog", "технологический журнал"},
      {"eventlog", "журнал регистрации 1С"},
  }};
  for (const auto& label : kLabels) {
    if (label.code == source) return std::string(label.text);
  }
  // An unknown code is shown as it stands in quotes, so a new source still gets a label.
  return fmt::format("«{}»", source);
}

std::int32_t text_offset(const qel_metrics_store::MetricsStore& store) {
  const std::int32_t offset = qel_metrics_store::ops_merge::store_utc_offset(store);
  // Both bounds are exclusive: 86,399 is kept, 86,400 becomes 0.
  return offset > -kDay && offset < kDay ? offset : 0;
}

std::string MetricsMcpError::display() const {
  switch (kind_) {
    case Kind::Store: return fmt::format("metrics store error: {}", detail_);
    case Kind::UnknownTool: return "unknown tool";
    case Kind::InvalidArgs: return fmt::format("invalid arguments: {}", detail_);
    case Kind::Unreadable: return fmt::format("metrics store unreadable: {}", detail_);
  }
  return detail_;
}

std::string MetricsMcpError::human_message() const {
  switch (kind_) {
    case Kind::Store: return "Локальное хранилище рядов не отвечает — истории сейчас нет.";
    case Kind::UnknownTool: return "Такого инструмента у встроенного MCP qel-metrics нет.";
    case Kind::InvalidArgs: return fmt::format("Аргументы не подошли: {}", detail_);
    // The detail is already the full reason, so it gets no prefix, unlike in display().
    case Kind::Unreadable: return detail_;
  }
  return detail_;
}

std::string_view MetricsMcpError::qel_code() const {
  if (kind_ == Kind::Unreadable) return qel_exec_reports::kUnreadableStoreCode;
  return kind_ == Kind::Store ? "QEL_E_INTERNAL" : "QEL_E_INVALID_ARGS";
}

// JSON-RPC's internal error for the two store kinds, invalid params for the caller's mistakes,
// including an unknown tool.
std::int64_t MetricsMcpError::rpc_code() const { return kind_ == Kind::Store || kind_ == Kind::Unreadable ? -32603 : -32602; }

}  // namespace qel_executor::metrics_mcp
