// The digest's arguments, checked in a fixed order; the first rule broken
// is the call's refusal, whether or not the input schema ran before.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "metrics_mcp/common.hpp"
#include "metrics_mcp/moments.hpp"
#include "qel_base/unicode.hpp"
#include "reports_mcp/digest.hpp"

namespace qel_executor::reports_mcp::digest {
namespace {

using metrics_mcp::member_of;
using metrics_mcp::moments::reject_unknown_fields;
using Parsed = std::expected<std::optional<reports::ReportPeriod>, std::string>;

constexpr std::int64_t kWeek = 604'800;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kMaxDays = 730;
// A field missing from these lists is refused before its reader runs, so a new argument has to be
// added both here and there.
constexpr std::array<std::string_view, 3> kTopLevel{"infobase", "period", "compare"};
constexpr std::array<std::string_view, 3> kPeriodFields{"from", "to", "last_days"};
constexpr std::array<std::string_view, 2> kCompareFields{"from", "to"};

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }
std::string object_text(std::string_view what) { return fmt::format("{} — объект JSON", what); }
std::string seconds_text(std::string_view what) { return fmt::format("{} — целое число секунд Unix", what); }

std::optional<std::int64_t> whole(const Json& value) {
  // Unsigned comes first because `is_number_integer` is also true for unsigned values. Without the
  // limit 9223372036854775808 would turn negative in the cast. Fractional numbers, 7.0 among them,
  // give nothing.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool blank_text(const Json& value) {
  // `get_ref` throws on a value of another type, so the type check has to stand first.
  return value.is_string() && qel_base::unicode::trim(value.get_ref<const std::string&>()).empty();
}

// From and to of an object that has both; none when both are blank texts.
Parsed bounds(const Json& from, const Json& to, std::string_view from_name, std::string_view to_name) {
  // Two blank texts count as a pair not given: `read_period` then takes the default week and
  // `read_compare` makes no comparison. If just one is blank, it is refused below as not being a
  // number.
  if (blank_text(from) && blank_text(to)) return std::nullopt;
  const auto start = whole(from);
  if (!start) return refuse(seconds_text(from_name));
  const auto end = whole(to);
  if (!end) return refuse(seconds_text(to_name));
  if (auto broken = check_bounds(*start, *end)) return refuse(std::move(*broken));
  return reports::ReportPeriod{*start, *end};
}

std::expected<reports::ReportPeriod, std::string> read_period(const Json* period, std::int64_t now) {
  // The last seven days: for now = 1700000000 the period starts at 1699395200.
  const reports::ReportPeriod fallback{now - kWeek, now};
  if (period == nullptr || period->is_null()) return fallback;
  if (!period->is_object()) return refuse(object_text("period"));
  if (auto unknown = reject_unknown_fields(period, kPeriodFields, "period.")) return refuse(std::move(*unknown));
  const Json* from = member_of(*period, "from");
  const Json* to = member_of(*period, "to");
  if (const Json* days = member_of(*period, "last_days")) {
    if (from != nullptr || to != nullptr) {
      return refuse("period задаётся либо парой from и to, либо полем last_days — не вместе");
    }
    const auto count = whole(*days);
    // Checked before the multiplication, which keeps the product within 730 * 86400 = 63072000 and
    // free of overflow.
    if (!count || *count < 1 || *count > kMaxDays) return refuse(fmt::format("last_days — целое от 1 до {}", kMaxDays));
    // Ends at the moment of the call and is not aligned to midnight: 30 starts 2592000 seconds
    // before now.
    return reports::ReportPeriod{now - *count * kDay, now};
  }
  // Half a pair is refused, as is an empty object; neither falls back to the default week.
  if (from == nullptr || to == nullptr) return refuse("period задаётся парой from и to или полем last_days");
  auto read = bounds(*from, *to, "from", "to");
  if (!read) return std::unexpected(std::move(read.error()));
  return read->value_or(fallback);
}

// An absent value, null and "" mean all infobases, while a text of spaces alone is refused. Outer
// spaces are trimmed because later code compares the id exactly, so " all " still works as "all".
std::expected<std::string, std::string> read_infobase(const Json* infobase) {
  if (infobase == nullptr || infobase->is_null()) return std::string("all");
  if (infobase->is_string()) {
    const auto& text = infobase->get_ref<const std::string&>();
    if (text.empty()) return std::string("all");
    const auto trimmed = qel_base::unicode::trim(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return refuse("infobase — идентификатор базы из профиля или «all», непустая строка");
}

Parsed read_compare(const Json* compare) {
  // No comparison is a valid result here, not an error, and it later decides whether change marks
  // are read at all.
  if (compare == nullptr || compare->is_null()) return std::nullopt;
  if (!compare->is_object()) return refuse(object_text("compare"));
  if (auto unknown = reject_unknown_fields(compare, kCompareFields, "compare.")) return refuse(std::move(*unknown));
  const Json* from = member_of(*compare, "from");
  const Json* to = member_of(*compare, "to");
  if (from == nullptr || to == nullptr) {
    return refuse(
        "compare задаётся парой from и to — границы периода сравнения в секундах Unix; проще всего отнять от начала "
        "периода отчёта столько суток, сколько в нём самом");
  }
  // Nothing here requires the comparison to precede the report's period or to match its length; it
  // has to pass the same bounds as any explicit pair.
  return bounds(*from, *to, "compare.from", "compare.to");
}

}  // namespace

std::optional<std::string> check_bounds(std::int64_t from, std::int64_t to) {
  // The order matters: once `from` is known to be non-negative and below `to`, the difference is
  // positive. Equal bounds are refused as an empty period, while a span of exactly `kMaxSpan`
  // passes.
  if (from < 0) return "from не может быть раньше 1970 года";
  if (from >= to) return "конец периода должен быть позже начала";
  if (metrics_mcp::saturating_sub(to, from) > metrics_mcp::kMaxSpan) return "период длиннее двух лет: столько история не хранится";
  return std::nullopt;
}

std::expected<DigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now) {
  if (!arguments.is_object()) return refuse(object_text("аргументы"));
  // Unknown fields are refused before any value is read, so a misspelt name is reported instead of
  // being ignored in favour of a default.
  if (auto unknown = reject_unknown_fields(&arguments, kTopLevel, "")) return refuse(std::move(*unknown));
  // Period, infobase, compare: with several of them wrong, the answer names the earliest in this
  // order, and moving a reader changes which refusal the caller sees.
  auto period = read_period(member_of(arguments, "period"), now);
  if (!period) return std::unexpected(std::move(period.error()));
  auto infobase = read_infobase(member_of(arguments, "infobase"));
  if (!infobase) return std::unexpected(std::move(infobase.error()));
  auto compare = read_compare(member_of(arguments, "compare"));
  if (!compare) return std::unexpected(std::move(compare.error()));
  return DigestArgs{std::move(*infobase), *period, *compare};
}

}  // namespace qel_executor::reports_mcp::digest
