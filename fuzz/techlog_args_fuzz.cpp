// The technological-log server's tool arguments, read from arbitrary JSON:
// the time, choice and limit readers of the query tools, the arguments of
// `index_techlog` with its load guard, and those of the logcfg.xml proposal.
// Never a crash or an exception; every refusal has a code and a Russian
// text; a time read writes out and reads back the same, a load guard read
// writes out and reads back the same, and a proposal request that passes
// names a known scenario and a platform version.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "tools/index_techlog_args.hpp"
#include "tools/load_guard.hpp"
#include "tools/query_args.hpp"
#include "tools/suggest_logcfg_args.hpp"

namespace tools = qel_techlog_server::tools;
namespace query = tools::query;
namespace index_techlog = tools::index_techlog;
namespace logcfg = tools::suggest_logcfg;
using qel_base::json::Value;

namespace {

template <class T>
void expect_refusal_texts(const std::expected<T, query::RpcError>& read) {
  if (!read && (read.error().qel_code.empty() || read.error().human_message.empty())) __builtin_trap();
}

// A time written in the zone-less form reads back as the same time.
void expect_time_round_trip(query::QueryTime time) {
  std::string text = query::sql_timestamp(time);
  // Only years of four digits have the form.
  if (text.size() != 26 || text[0] < '0' || text[0] > '9') return;
  text[10] = 'T';
  const auto again = query::parse_timestamp_arg(text, "from", query::OffsetAt([](auto) { return std::chrono::seconds{0}; }));
  if (!again || *again != time) __builtin_trap();
}

void check_query_args(const Value& arguments, const query::OffsetAt& zone) {
  const auto from = query::optional_timestamp_arg(arguments, "from", zone);
  expect_refusal_texts(from);
  if (from && *from) expect_time_round_trip(**from);
  expect_refusal_texts(query::required_timestamp_arg(arguments, "to", zone));
  expect_refusal_texts(query::event_name_filter_arg(arguments, "event"));
  constexpr std::string_view kChoices[] = {"count", "duration"};
  const auto choice = query::required_choice_arg(arguments, "group_by", kChoices);
  expect_refusal_texts(choice);
  if (choice && std::ranges::find(kChoices, *choice) == std::end(kChoices)) __builtin_trap();
  const auto limit = query::limit_arg(arguments, 100);
  expect_refusal_texts(limit);
  (void)query::optional_text_arg(arguments, "process");
}

Value written(const index_techlog::LoadGuardConfig& config) {
  return Value{{"load_guard",
                {{"cpu_percent", config.cpu_percent},
                 {"disk_busy_percent", config.disk_busy_percent},
                 {"disk_queue", config.disk_queue},
                 {"check_every_ms", config.check_every_ms.count()},
                 {"busy_stop_ms", config.busy_stop_ms.count()}}}};
}

bool same(const index_techlog::LoadGuardConfig& a, const index_techlog::LoadGuardConfig& b) {
  return a.cpu_percent == b.cpu_percent && a.disk_busy_percent == b.disk_busy_percent && a.disk_queue == b.disk_queue &&
         a.check_every_ms == b.check_every_ms && a.busy_stop_ms == b.busy_stop_ms;
}

void check_index_args(const Value& arguments, const query::OffsetAt& zone) {
  for (const auto workload : {qel_techlog_server::main::Workload::Conversation, qel_techlog_server::main::Workload::Background}) {
    const auto args = index_techlog::parse_index_args(arguments, workload, zone);
    expect_refusal_texts(args);
    if (args && args->from && args->to && *args->to < *args->from) __builtin_trap();
  }
  const auto guard = index_techlog::parse_load_guard(arguments);
  expect_refusal_texts(guard);
  if (guard && *guard) {
    const auto again = index_techlog::parse_load_guard(written(**guard));
    if (!again || !*again || !same(**again, **guard)) __builtin_trap();
  }
}

void check_logcfg_args(const Value& arguments) {
  const auto request = logcfg::read_request(arguments);
  expect_refusal_texts(request);
  if (!request) return;
  if (std::ranges::find(logcfg::kScenarios, request->scenario) == logcfg::kScenarios.end()) __builtin_trap();
  if (!logcfg::is_platform_version(request->platform_version)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto arguments = qel_base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!arguments) return 0;
  const auto zone = qel_techlog_server::format::timestamp::fixed_offset(std::chrono::hours{3});
  check_query_args(*arguments, zone);
  check_index_args(*arguments, zone);
  check_logcfg_args(*arguments);
  return 0;
}
