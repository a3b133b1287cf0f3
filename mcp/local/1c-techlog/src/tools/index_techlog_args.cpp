/*
 * Reads the call's JSON arguments into one checked structure. Each reader tells apart an absent or
 * null member, a usable value and a refusal, and the first refusal ends the parse. Times pass
 * through a wide form that keeps the year as given, because the window must be compared before the
 * bounds are fitted to the years of the records. The checks that involve several members come
 * last, once the structure is filled.
 */
#include "tools/index_techlog_args.hpp"

#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"
#include "tools/index_techlog_common.hpp"

namespace qel_techlog_server::tools::index_techlog {
namespace {

// "YYYY-MM-DDTHH:MM:SS" and nothing else.
bool is_plain_date_time(std::string_view text) {
  // In the shape a d stands for one digit and other characters for themselves. The T is therefore
  // required, and a blank in its place is refused, as is a trailing fraction.
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// A wall time of any year 1 to 9999, before it is fitted to the records' years.
struct WideTime {
  // Held as wall time even when the text had a zone, so bounds written in different styles can be
  // compared.
  std::chrono::local_seconds seconds;
  std::chrono::nanoseconds fraction{0};
  // Compares the seconds first and then the fraction, so two bounds within the same second still
  // have an order.
  auto operator<=>(const WideTime&) const = default;
};

// Tries the zoned form first. Such a text names an instant, which is moved to the wall clock: with
// an offset of three hours, 07:00Z becomes 10:00. Only if that fails is the zone-less form tried,
// and text that fits neither gives nothing.
std::optional<WideTime> read_time(const std::string& text, const OffsetAt& zone) {
  if (auto zoned = qel_base::rfc3339::parse(text)) {
    const std::chrono::sys_seconds instant{std::chrono::seconds{zoned->unix_seconds}};
    return WideTime{format::timestamp::local_seconds_at(instant, zone), std::chrono::nanoseconds{zoned->nanosecond}};
  }
  if (!is_plain_date_time(text)) return std::nullopt;
  // The calendar check of the zoned reader, with the wall-clock fields kept.
  auto plain = qel_base::rfc3339::parse(text + "Z");
  // The shape test accepts any digits, so month 13 gets this far and is refused here.
  if (!plain) return std::nullopt;
  // The Z was added only for the reader. Its second count is taken over as wall time with no
  // offset applied, so 10:00 stays 10:00; the fraction stays zero.
  return WideTime{std::chrono::local_seconds{std::chrono::seconds{plain->unix_seconds}}};
}

LocalDateTime fitted(const WideTime& time) { return format::timestamp::clamp_to_record_years(time.seconds, time.fraction); }

// An empty optional means the member is missing or null, which is no error. A value of another
// type and a text that does not parse have separate messages, the latter quoting the text.
std::expected<std::optional<WideTime>, RpcError> read_time_arg(const Value& arguments, std::string_view name,
                                                              const OffsetAt& zone) {
  const auto member = arguments.find(name);
  if (member == arguments.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    return std::unexpected(
        jsonrpc::invalid_args(fmt::format("index_techlog: `{}` должен быть ISO 8601 string или null.", name)));
  }
  const auto& text = member->get_ref<const std::string&>();
  auto value = read_time(text, zone);
  if (!value) {
    return std::unexpected(jsonrpc::invalid_args(
        fmt::format("index_techlog: `{}` не парсится как ISO 8601 timestamp (получили `{}`).", name, text)));
  }
  return value;
}

// Lets the loops below treat parsers of different result types alike: the target is written only
// on success, and on failure it keeps what it had.
template <typename T>
std::expected<void, RpcError> read_into(std::expected<T, RpcError> parsed, T& target) {
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  target = std::move(*parsed);
  return {};
}

constexpr std::string_view housekeeping_refusal =
    "index_techlog: `prune_before`, `thin_before`, `max_bytes`, `min_free_bytes`, `max_read_bytes`, "
    "`max_read_bytes_per_sec`, `load_guard` и `compact_requested` доступны только фоновому исполнителю "
    "(QEL_MCP_WORKLOAD=background); из разговора уборка индекса не зовётся";

// The optionals count as soon as they hold a value, so a max_bytes of 0 is a housekeeping request
// too. compact_requested counts only when true, so an explicit false is accepted. prune_budget_s,
// heavy_allowed and newest_first do not count.
bool asks_housekeeping(const IndexArgs& args) {
  return args.max_bytes || args.prune_before || args.min_free_bytes || args.max_read_bytes ||
         args.max_read_bytes_per_sec || args.thin_before || args.load_guard || args.compact_requested;
}

}  // namespace

std::expected<std::optional<LocalDateTime>, RpcError> parse_time_arg(const Value& arguments, std::string_view name,
                                                                     const OffsetAt& zone) {
  auto wide = read_time_arg(arguments, name, zone);
  if (!wide) return std::unexpected(std::move(wide.error()));
  if (!*wide) return std::nullopt;
  // Only the fitted time leaves this function, so two results may be equal where the texts were
  // not. The window check therefore uses the wide times instead.
  return fitted(**wide);
}

std::expected<std::optional<std::uint64_t>, RpcError> parse_u64_arg(const Value& arguments, std::string_view name) {
  const auto member = arguments.find(name);
  if (member == arguments.end() || member->is_null()) return std::nullopt;
  // JSON integers may be held as unsigned or signed, and both are accepted: 5 passes either way,
  // while -1 falls through to the refusal, as do 5.0 and the text "5".
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  return std::unexpected(
      jsonrpc::invalid_args(fmt::format("index_techlog: `{}` должен быть целым числом ≥ 0 или null.", name)));
}

std::expected<std::optional<std::string>, RpcError> parse_process_filter(const Value& arguments) {
  const auto member = arguments.find("process_filter");
  if (member == arguments.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    return std::unexpected(jsonrpc::invalid_args("index_techlog: process_filter должен быть string или null."));
  }
  return member->get<std::string>();
}

std::expected<IndexArgs, RpcError> parse_index_args(const Value& arguments, main::Workload workload,
                                                    const OffsetAt& zone) {
  if (!arguments.is_object()) return std::unexpected(jsonrpc::invalid_args("index_techlog: arguments должен быть object."));
  IndexArgs args;
  // The window is checked in the times as given: two bounds beyond the
  // records' years may fit to the same time.
  auto from = read_time_arg(arguments, "from", zone);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = read_time_arg(arguments, "to", zone);
  if (!to) return std::unexpected(std::move(to.error()));
  // The wide values stay in from and to for the window check further down.
  if (*from) args.from = fitted(**from);
  if (*to) args.to = fitted(**to);
  // Each name is paired with the address of the member it fills, so a new argument of the same
  // type needs one more pair.
  for (const auto& [name, target] :
       {std::pair{"prune_before", &args.prune_before}, std::pair{"thin_before", &args.thin_before}}) {
    if (auto read = read_into(parse_time_arg(arguments, name, zone), *target); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  // Kept apart from the structure because the budget is stored there as seconds, not as a plain
  // number, and must be capped first.
  std::optional<std::uint64_t> budget;
  for (const auto& [name, target] :
       {std::pair{"prune_budget_s", &budget}, std::pair{"max_bytes", &args.max_bytes},
        std::pair{"min_free_bytes", &args.min_free_bytes}, std::pair{"max_read_bytes", &args.max_read_bytes},
        std::pair{"max_read_bytes_per_sec", &args.max_read_bytes_per_sec}}) {
    if (auto read = read_into(parse_u64_arg(arguments, name), *target); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (budget) {
    // Beyond what a second count holds, the budget never runs out.
    args.prune_budget_s = std::chrono::seconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(*budget, std::chrono::nanoseconds::max().count() / 1'000'000'000)));
  }
  if (auto read = read_into(parse_load_guard(arguments), args.load_guard); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // The second item is the value for a missing or null member, and it matches the default in
  // IndexArgs. Keep the two equal, since this one is written over the other.
  for (const auto& [name, fallback, target] :
       {std::tuple{"heavy_allowed", true, &args.heavy_allowed}, std::tuple{"newest_first", false, &args.newest_first},
        std::tuple{"compact_requested", false, &args.compact_requested}}) {
    if (auto read = read_into(common::arg_type_error(arguments, name, fallback), *target); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (auto read = read_into(parse_process_filter(arguments), args.process_filter); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // Equal bounds are refused as well. With one bound missing the window is open on that side and
  // there is nothing to compare.
  if (*from && *to && **to <= **from) {
    return std::unexpected(jsonrpc::invalid_args("index_techlog: `to` должен быть позже `from`."));
  }
  // Needs the filled structure, so a malformed housekeeping argument is reported as malformed
  // before the workload is considered.
  if (asks_housekeeping(args) && workload != main::Workload::Background) {
    return std::unexpected(jsonrpc::invalid_args(std::string(housekeeping_refusal)));
  }
  return args;
}

}  // namespace qel_techlog_server::tools::index_techlog
