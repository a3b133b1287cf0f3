#include "tools/index_techlog_args.hpp"

#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"
#include "tools/index_techlog_common.hpp"

namespace qel_techlog_server::tools::index_techlog {
namespace {

// "YYYY-MM-DDTHH:MM:SS" and nothing else.
bool is_plain_date_time(std::string_view text) {
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::optional<LocalDateTime> read_time(const std::string& text, std::chrono::seconds utc_offset) {
  if (auto zoned = qel_base::rfc3339::parse(text)) {
    return format::timestamp::local_from_unix(zoned->unix_seconds, zoned->nanosecond, utc_offset);
  }
  if (!is_plain_date_time(text)) return std::nullopt;
  // The calendar check of the zoned reader, with the wall-clock fields kept.
  auto plain = qel_base::rfc3339::parse(text + "Z");
  if (!plain) return std::nullopt;
  return format::timestamp::local_from_unix(plain->unix_seconds, 0, std::chrono::seconds{0});
}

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

bool asks_housekeeping(const IndexArgs& args) {
  return args.max_bytes || args.prune_before || args.min_free_bytes || args.max_read_bytes ||
         args.max_read_bytes_per_sec || args.thin_before || args.load_guard || args.compact_requested;
}

}  // namespace

std::expected<std::optional<LocalDateTime>, RpcError> parse_time_arg(const Value& arguments, std::string_view name,
                                                                     std::chrono::seconds utc_offset) {
  const auto member = arguments.find(name);
  if (member == arguments.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    return std::unexpected(
        jsonrpc::invalid_args(fmt::format("index_techlog: `{}` должен быть ISO 8601 string или null.", name)));
  }
  const auto& text = member->get_ref<const std::string&>();
  auto value = read_time(text, utc_offset);
  if (!value) {
    return std::unexpected(jsonrpc::invalid_args(
        fmt::format("index_techlog: `{}` не парсится как ISO 8601 timestamp (получили `{}`).", name, text)));
  }
  return value;
}

std::expected<std::optional<std::uint64_t>, RpcError> parse_u64_arg(const Value& arguments, std::string_view name) {
  const auto member = arguments.find(name);
  if (member == arguments.end() || member->is_null()) return std::nullopt;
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
                                                    std::chrono::seconds utc_offset) {
  if (!arguments.is_object()) return std::unexpected(jsonrpc::invalid_args("index_techlog: arguments должен быть object."));
  IndexArgs args;
  for (const auto& [name, target] : {std::pair{"from", &args.from}, std::pair{"to", &args.to},
                                     std::pair{"prune_before", &args.prune_before},
                                     std::pair{"thin_before", &args.thin_before}}) {
    if (auto read = read_into(parse_time_arg(arguments, name, utc_offset), *target); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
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
  if (args.from && args.to && *args.to <= *args.from) {
    return std::unexpected(jsonrpc::invalid_args("index_techlog: `to` должен быть позже `from`."));
  }
  if (asks_housekeeping(args) && workload != main::Workload::Background) {
    return std::unexpected(jsonrpc::invalid_args(std::string(housekeeping_refusal)));
  }
  return args;
}

}  // namespace qel_techlog_server::tools::index_techlog
