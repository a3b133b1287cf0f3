// Reading the `load_guard` argument.
#include <gtest/gtest.h>

#include "qel_base/json.hpp"
#include "tools/load_guard.hpp"

namespace qel_techlog_server {
namespace {

using tools::index_techlog::parse_load_guard;

// Wraps raw JSON text as the value of `load_guard`. The text must be valid JSON by itself, so a
// string value needs its own quotes, as in the "\"x\"" case below.
jsonrpc::Value args(std::string_view guard) {
  return *qel_base::json::parse(std::string("{\"load_guard\":") + std::string(guard) + "}");
}

// Sits on the accepted edges: 100 is the smallest check_every_ms and 0 the smallest busy_stop_ms.
// The thresholds may be whole or fractional numbers, and x is an unknown member.
constexpr std::string_view complete =
    R"({"cpu_percent":80,"disk_busy_percent":90.5,"disk_queue":2,"check_every_ms":100,"busy_stop_ms":0,"x":1})";

TEST(LoadGuardArgs, ReadsAllFiveMembersAndIgnoresOthers) {
  auto parsed = parse_load_guard(args(complete));
  ASSERT_TRUE(parsed);
  // Two layers are checked: the outer one says the argument was valid, the inner one that a guard
  // was asked for.
  ASSERT_TRUE(*parsed);
  EXPECT_EQ((*parsed)->cpu_percent, 80);
  EXPECT_EQ((*parsed)->disk_busy_percent, 90.5);
  EXPECT_EQ((*parsed)->disk_queue, 2);
  EXPECT_EQ((*parsed)->check_every_ms, std::chrono::milliseconds(100));
  EXPECT_EQ((*parsed)->busy_stop_ms, std::chrono::milliseconds(0));
}

TEST(LoadGuardArgs, AbsentOrNullIsNoGuard) {
  // These texts go to the parser whole, because args() could not express a missing `load_guard`
  // key.
  for (const auto* text : {"{}", R"({"load_guard":null})"}) {
    auto parsed = parse_load_guard(*qel_base::json::parse(text));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(*parsed) << text;
  }
}

// Each object below has exactly one bad member, so the message must name that one. A missing
// member gets the same message as one of the wrong type or range, which makes all five required
// once an object is given. Both 99 and 100.5 are refused for check_every_ms: the first is below
// the minimum, the second is not whole.
TEST(LoadGuardArgs, RefusalsNameTheFirstBadMember) {
  const struct {
    std::string guard;
    std::string message;
  } cases[] = {
      {"[]", "index_techlog: `load_guard`: должен быть object или null."},
      {"\"x\"", "index_techlog: `load_guard`: должен быть object или null."},
      {R"({"cpu_percent":-1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":100,"busy_stop_ms":0})",
       "index_techlog: `load_guard`: `cpu_percent` должен быть числом ≥ 0."},
      {R"({"cpu_percent":1,"disk_busy_percent":"9","disk_queue":1,"check_every_ms":100,"busy_stop_ms":0})",
       "index_techlog: `load_guard`: `disk_busy_percent` должен быть числом ≥ 0."},
      {R"({"cpu_percent":1,"disk_busy_percent":1,"check_every_ms":100,"busy_stop_ms":0})",
       "index_techlog: `load_guard`: `disk_queue` должен быть числом ≥ 0."},
      {R"({"cpu_percent":1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":99,"busy_stop_ms":0})",
       "index_techlog: `load_guard`: `check_every_ms` должен быть целым числом ≥ 100."},
      {R"({"cpu_percent":1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":100.5,"busy_stop_ms":0})",
       "index_techlog: `load_guard`: `check_every_ms` должен быть целым числом ≥ 100."},
      {R"({"cpu_percent":1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":100,"busy_stop_ms":-5})",
       "index_techlog: `load_guard`: `busy_stop_ms` должен быть целым числом ≥ 0."},
      {R"({"cpu_percent":1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":100})",
       "index_techlog: `load_guard`: `busy_stop_ms` должен быть целым числом ≥ 0."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_load_guard(args(c.guard));
    ASSERT_FALSE(parsed) << c.guard;
    EXPECT_EQ(parsed.error().qel_code, "QEL_E_INVALID_ARGS");
    // The full text is compared, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(parsed.error().human_message, c.message) << c.guard;
  }
}

}  // namespace
}  // namespace qel_techlog_server
