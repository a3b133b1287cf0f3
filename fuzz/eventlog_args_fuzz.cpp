// The event-log server's tool arguments, read from arbitrary JSON, and its
// date-time text on its own. Never a crash or an exception; every refusal
// has a code and a Russian text; a date-time read writes out and reads back
// the same; a limit stays within its bounds; levels come without repeats;
// an object id comes in its 36-character lower-case form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "format/datetime.hpp"
#include "qel_base/json.hpp"
#include "tools/args.hpp"
#include "tools/datetime_text.hpp"

namespace tools = qel_eventlog_server::tools;
namespace format = qel_eventlog_server::format;

namespace {

template <class T>
void expect_refusal_texts(const tools::ArgResult<T>& read) {
  if (!read && (read.error().qel_code.empty() || read.error().human_message.empty())) __builtin_trap();
}

void expect_round_trip(const format::NaiveDateTime& value) {
  const auto again = tools::parse_argument_datetime(format::format_datetime_seconds(value));
  if (!again || *again != value) __builtin_trap();
}

void check_datetime_text(std::string_view text) {
  const auto parsed = tools::parse_argument_datetime(text);
  if (parsed) {
    if (parsed->nanosecond != 0) __builtin_trap();
    expect_round_trip(*parsed);
  } else if (parsed.error().empty()) {
    __builtin_trap();
  }
}

bool lower_uuid_form(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_arguments(const qel_base::json::Value& arguments) {
  for (const char* name : {"from", "to"}) {
    const auto bound = tools::datetime_arg(arguments, name);
    expect_refusal_texts(bound);
    if (bound && *bound) expect_round_trip(**bound);
  }
  expect_refusal_texts(tools::required_text_arg(arguments, "user"));
  (void)tools::text_arg(arguments, "event");
  const auto limit = tools::limit_arg(arguments);
  expect_refusal_texts(limit);
  if (limit && *limit > tools::kMaxLimit) __builtin_trap();
  const auto levels = tools::parse_log_levels(arguments);
  expect_refusal_texts(levels);
  if (levels && *levels) {
    const std::set<format::LogLevel> distinct((*levels)->begin(), (*levels)->end());
    if (distinct.size() != (*levels)->size()) __builtin_trap();
  }
  for (const auto message : {tools::UuidMessage::WithForm, tools::UuidMessage::Plain}) {
    const auto id = tools::object_id_arg(arguments, message);
    expect_refusal_texts(id);
    if (id && !lower_uuid_form(*id)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_datetime_text(text);
  if (const auto arguments = qel_base::json::parse(text)) check_arguments(*arguments);
  return 0;
}
