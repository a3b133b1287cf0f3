// The passport's calls of the fake SQL Server tool server through the real
// launcher, on a manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_reports/reports/passport.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace asio = boost::asio;
namespace passport = reports::blocks::passport;
namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
using qel_base::json::Value;
using qel_observability::Level;
using namespace std::chrono_literals;

// 2026-03-01T09:00:00Z to 10:00:00Z.
constexpr std::int64_t kPassportFrom = 1772355600;
// The end is exclusive: in the tool's arguments it appears one second earlier, as 09:59:59.
constexpr std::int64_t kTo = kPassportFrom + 3600;

// The spaces around the DBMS kind are deliberate input: the kind must be recognised after
// trimming.
const Value kPassportProfile = {{"dbms_kind", " Microsoft SQL Server "}, {"db_host", "srv-db"}, {"db_auth_mode", "windows"}};

// Runs one passport collection against a scripted tool server started as a real process, and keeps
// what a test inspects: the number of starts, the journal of messages and the captured log. The
// spawner holds a pointer to the rig, so a rig must stay where it was constructed.
struct PassportRig {
  // A crashed server is told apart on the steady clock: `manual_time` false.
  explicit PassportRig(Value script = Value::object(), std::chrono::seconds zone = 3h, bool manual_time = true) {
    timed.launcher = launcher::new_launcher(std::make_shared<launcher::ToolRegistry>(),
                                            std::make_shared<qel_keyring::testing::NoSecrets>());
    if (manual_time) timed.launcher.timer = timer;
    // The journal path has to be in the script before the spawner below is created, since the
    // lambda keeps its own copy of the script.
    script["journal"] = (dir.path() / "journal").string();
    timed.launcher.spawner = [this, script](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> waits) {
      ++starts;
      // The program is replaced and the script added to the environment; the rest of the launch
      // plan goes through as the launcher made it.
      plan.entry.program = qel_fakes::mcp_server::program_path();
      plan.env.push_back(qel_fakes::mcp_server::script_env(script));
      return launcher::launch(std::move(plan), std::move(waits));
    };
    // The same offset is returned for every instant, so results do not depend on the zone of the
    // machine running the tests.
    timed.zone = [zone](std::int64_t) { return zone; };
  }

  // The collection to its end; `meanwhile` runs beside it until it is done.
  template <class Meanwhile>
  passport::PassportDbmsFacts collect(const Value& profile, Meanwhile meanwhile) {
    asio::io_context io;
    std::optional<passport::PassportDbmsFacts> out;
    std::exception_ptr failure;
    // The server is dropped when the collection ends, so that the run ends.
    auto collection = [&]() -> asio::awaitable<passport::PassportDbmsFacts> {
      auto facts = co_await passport::collect(timed, profile, kPassportFrom, kTo);
      timed.launcher.evict("1c-db-mssql");
      co_return facts;
    };
    // The handler stores the outcome instead of throwing, and the exception is rethrown after the
    // loop has ended. Both closures are named objects that live until `run` returns, because a
    // coroutine made from a lambda uses the captures of that lambda object and does not copy them.
    asio::co_spawn(io, collection(), [&](std::exception_ptr e, passport::PassportDbmsFacts facts) {
      failure = e;
      out = std::move(facts);
    });
    // The companion receives the optional result by reference and can see from it when the
    // collection is done. While it keeps posting work, `run` does not return.
    asio::co_spawn(io, meanwhile(out), asio::detached);
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
  passport::PassportDbmsFacts collect(const Value& profile = kPassportProfile) {
    return collect(profile, [](auto&) -> asio::awaitable<void> { co_return; });
  }

  // The error_log arguments the fake servers were sent, in order.
  std::vector<Value> error_log_arguments() const {
    std::vector<Value> out;
    std::ifstream journal(dir.path() / "journal");
    for (std::string line; std::getline(journal, line);) {
      // Parsing without exceptions turns a broken line into a discarded value, which is not an
      // object and is skipped by the check below.
      const auto message = Value::parse(line, nullptr, false);
      // The method is checked before `params` is read: on a const value, `operator[]` requires the
      // key to exist.
      if (message.is_object() && message.value("method", "") == "tools/call" && message["params"]["name"] == "error_log") {
        out.push_back(message["params"]["arguments"]);
      }
    }
    return out;
  }

  // Members are destroyed in reverse order, so the launcher goes before the directory that holds
  // the server's journal. The log capture is constructed before the constructor's body runs and
  // thus covers the set-up too.
  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  passport::TimedLauncher timed;
  int starts = 0;
  qel_observability::testing::ScopedCapture log;
};

// An object answer as structured content; any other as the whole result.
Value settings_reply(Value answer) {
  // The form is chosen before `answer` is moved from in the next statement; afterwards its type
  // could no longer be relied on.
  const char* form = answer.is_object() ? "structured" : "result";
  return {{"tools", {{"server_settings", {{form, std::move(answer)}}}}}};
}

TEST(PassportCollect, BothToolsOfTheFakeAnswerAndMakeThePassport) {
  // The machine's offset of 0 equals the one the fake server reports, so the error log is asked
  // once.
  PassportRig rig(Value::object(), 0s);
  const auto facts = rig.collect();
  ASSERT_TRUE(facts.server_settings);
  EXPECT_EQ(facts.server_settings->cpu_count, 16);
  EXPECT_EQ(facts.server_settings->product_version, "15.0.2000.5");
  ASSERT_TRUE(facts.error_log);
  EXPECT_EQ(facts.error_log->entries.size(), 1u);
  EXPECT_EQ(rig.error_log_arguments(),
            std::vector<Value>({{{"limit", 1000}, {"from", "2026-03-01T09:00:00"}, {"to", "2026-03-01T09:59:59"}}}));
  const auto finished = rig.log->find(Level::Info, "qel::reports", "passport: db tool call finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->field_text("mcp_id"), "1c-db-mssql");
  EXPECT_EQ(finished->field_text("outcome"), "ok");

  const auto text = passport::text(kPassportProfile, {}, facts);
  std::vector<std::string> ids;
  for (const auto& warning : text.warnings) ids.push_back(warning.id);
  // The order of the warnings is part of the expectation, not just which ones appear.
  EXPECT_EQ(ids, (std::vector<std::string>{"mssql_memory_unlimited", "mssql_maxdop_zero", "mssql_tempdb_single_file",
                                           "mssql_cost_threshold_default", "mssql_error_log_entries"}));
  // The product version 15.0 is shown under its release name, SQL Server 2019.
  EXPECT_EQ(text.summary, "32 ГБ · SQL Server 2019");
}

// The kind is examined before the address: a blank kind without a host gets the message about the
// kind. A kind that is absent, blank or not a string is logged as a placeholder, while an
// unsupported one is logged as given.
TEST(PassportCollect, OtherDbmsAndNoAddressCallNothing) {
  struct Case {
    Value profile;
    const char* message;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases{
      {{{"dbms_kind", "PostgreSQL"}, {"db_host", "h"}}, "passport: no settings tool for this dbms; passport without them", "PostgreSQL"},
      {{{"dbms_kind", 1}, {"db_host", "h"}}, "passport: no settings tool for this dbms; passport without them", "<нет в профиле>"},
      {{{"dbms_kind", "   "}}, "passport: no settings tool for this dbms; passport without them", "<нет в профиле>"},
      {Value(), "passport: no settings tool for this dbms; passport without them", "<нет в профиле>"},
      {{{"dbms_kind", "mssql"}, {"db_host", "  "}}, "passport: profile has no dbms address; passport without settings", std::nullopt},
      {{{"dbms_kind", "mssql"}, {"db_host", nullptr}}, "passport: profile has no dbms address; passport without settings", std::nullopt},
  };
  for (const auto& c : cases) {
    PassportRig rig;
    EXPECT_EQ(rig.collect(c.profile), passport::PassportDbmsFacts{}) << c.profile.dump();
    // The profile alone decides, so no server process may be started.
    EXPECT_EQ(rig.starts, 0);
    const auto event = rig.log->find(Level::Info, "qel::reports", c.message);
    ASSERT_TRUE(event) << c.profile.dump();
    // `std::nullopt` here demands that the event about the address carries no `dbms_kind` field at
    // all.
    EXPECT_EQ(event->field_text("dbms_kind"), c.kind);
  }
}

// The two calls fail independently: the settings are missing while the error log is still there. A
// tool error is logged as a failed call and must not reach the parser, hence no parse warning.
TEST(PassportCollect, AnErrorAnswerIsAFailedCallNotData) {
  PassportRig rig(Value{{"tools", {{"server_settings", {{"tool_error", "Login failed for user 'sa' from 10.1.2.3"}}}}}});
  const auto facts = rig.collect();
  EXPECT_FALSE(facts.server_settings);
  EXPECT_TRUE(facts.error_log);
  const auto failed = rig.log->find(Level::Warn, "qel::reports", "passport: db tool call failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field_text("tool"), "server_settings");
  EXPECT_EQ(failed->field_text("error_code"), "tool_error");
  // The address inside the server's message must not show up in the log.
  EXPECT_EQ(failed->field_text("error")->find("10.1.2.3"), std::string::npos);
  EXPECT_FALSE(rig.log->contains(Level::Warn, "qel::reports", "passport: tool reply not parsed"));
}

TEST(PassportCollect, AServerThatCrashesOnTheCallLeavesTheSettingsOut) {
  // The process is killed on the settings call. The launcher keeps its own timer here, because
  // nothing would advance a manual one.
  PassportRig rig(Value{{"tools", {{"server_settings", {{"before", {{{"signal", "SIGKILL"}}}}}}}}}, 3h, false);
  const auto facts = rig.collect();
  EXPECT_FALSE(facts.server_settings);
  bool settings_failed = false;
  for (const auto& event : rig.log->with_target("qel::reports")) {
    // Another call may log the same message, so the tool's name is checked along with it.
    if (event.message == "passport: db tool call failed" && event.field_text("tool") == "server_settings") settings_failed = true;
  }
  EXPECT_TRUE(settings_failed);
}

// Time moves on the manual clock alone, so the test covers the fifteen-second limit without
// waiting for it.
TEST(PassportCollect, ASettingsCallPastFifteenSecondsTimesOutAlone) {
  PassportRig rig(Value{{"tools", {{"server_settings", {{"silent", true}}}}}});
  const auto facts = rig.collect(kPassportProfile, [&](auto&) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    // The error log has answered and the settings call waits on its limit.
    while (!rig.log->contains(Level::Info, "qel::reports", "passport: db tool call finished") || rig.timer->waiting() < 2) {
      // Posting hands the thread back to the event loop, so the collection can progress between
      // checks; a loop without it would block everything on this one thread.
      co_await asio::post(executor, asio::use_awaitable);
    }
    rig.timer->advance(15s);
  });
  EXPECT_FALSE(facts.server_settings);
  EXPECT_TRUE(facts.error_log);
  const auto timed_out = rig.log->find(Level::Warn, "qel::reports", "passport: db tool call timed out");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->field_text("tool"), "server_settings");
  EXPECT_EQ(timed_out->field_text("timeout_s"), "15");
  EXPECT_EQ(timed_out->field_text("error_code"), "timeout");
  // The duration is exactly 15000 ms because it is measured on the manual clock, which moved by 15
  // s in one step.
  EXPECT_EQ(timed_out->field_text("duration_ms"), "15000");
}

TEST(PassportCollect, MalformedRecordsAreLeftOutWithTheParseWarning) {
  // The smallest object that decodes; the variants below are copies with one change each, so a
  // refusal points to that change.
  const Value ok = {{"settings", Value::array()}, {"tempdb_data_file_count", 2}, {"cpu_count", 8}, {"physical_memory_kb", 1}};
  struct Case {
    std::string name;
    Value answer;
    bool decodes;
  };
  auto without_cpu = ok;
  without_cpu.erase("cpu_count");
  auto null_tempdb = ok;
  null_tempdb["tempdb_data_file_count"] = nullptr;
  auto float_tempdb = ok;
  // A whole number written as a float is still refused where an integer is expected.
  float_tempdb["tempdb_data_file_count"] = 2.0;
  auto half_setting = ok;
  // One bad setting rejects the whole record, not just that entry.
  half_setting["settings"] = Value::array({{{"name", "max degree of parallelism"}, {"value_in_use", 0.5}}});
  // A record may also come as an array, with its fields by position. It needs exactly six
  // elements, of which the last two may be null; five or seven are refused.
  const std::vector<Case> cases{
      {"plain", ok, true},
      {"no_cpu_count", without_cpu, false},
      {"null_tempdb", null_tempdb, false},
      {"float_tempdb", float_tempdb, false},
      {"half_a_setting", half_setting, false},
      {"array", Value::array({Value::array(), 2, 8, 16777216, nullptr, nullptr}), true},
      {"short_array", Value::array({Value::array(), 2, 8, 16777216, nullptr}), false},
      {"long_array", Value::array({Value::array(), 2, 8, 16777216, nullptr, nullptr, 1}), false},
  };
  for (const auto& c : cases) {
    PassportRig rig(settings_reply(c.answer));
    const auto facts = rig.collect();
    EXPECT_EQ(facts.server_settings.has_value(), c.decodes) << c.name;
    EXPECT_TRUE(facts.error_log) << c.name;
    const auto warned = rig.log->find(Level::Warn, "qel::reports", "passport: tool reply not parsed");
    // The warning appears exactly when decoding fails, so a record cannot vanish silently and a
    // good one raises no alarm.
    EXPECT_EQ(warned.has_value(), !c.decodes) << c.name;
    if (warned) {
      EXPECT_EQ(warned->field_text("tool"), "server_settings");
    }
  }
}

TEST(PassportCollect, TheErrorLogIsAskedAgainInTheDbmsZone) {
  // The machine is at UTC+3, the DBMS at UTC: both times three hours earlier.
  PassportRig rig;
  const auto facts = rig.collect();
  EXPECT_TRUE(facts.error_log);
  const auto event = rig.log->find(Level::Info, "qel::reports", "passport: error log period recalculated in the dbms zone");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("utc_offset_minutes"), "0");
  // Both calls are in the journal in the order sent. The first uses the machine's offset, since
  // the DBMS offset becomes known from an answer; the second asks for the same instants at offset
  // 0.
  EXPECT_EQ(rig.error_log_arguments(),
            std::vector<Value>({{{"limit", 1000}, {"from", "2026-03-01T12:00:00"}, {"to", "2026-03-01T12:59:59"}},
                                {{"limit", 1000}, {"from", "2026-03-01T09:00:00"}, {"to", "2026-03-01T09:59:59"}}}));
}

// An answer with its expected effect: `retry` says whether the error log has to be asked a second
// time.
struct ZoneCase {
  std::string name;
  Value answer;
  bool retry;
  bool named;
};

class DbmsZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DbmsZone, ArgumentsOfTheSecondCall) {
  const auto& c = GetParam();
  const qel_exec_core::ZoneOffsetAt plus_three = [](std::int64_t) { return std::chrono::seconds(3h); };
  const auto first = passport::error_log_args(kPassportFrom + 6 * 3600, kTo + 6 * 3600, std::nullopt, plus_three);
  // 09:00 UTC moved by 6 hours is 15:00, and the machine's offset of 3 hours makes it 18:00.
  EXPECT_EQ(first, (Value{{"limit", 1000}, {"from", "2026-03-01T18:00:00"}, {"to", "2026-03-01T18:59:59"}}));
  // The first arguments are passed in so that an offset leading to the same texts causes no second
  // call.
  const auto second = passport::dbms_zone_args(kPassportFrom + 6 * 3600, kTo + 6 * 3600, first, c.answer, plus_three);
  EXPECT_EQ(second.has_value(), c.retry);
}

// An offset of 180 repeats the first arguments, so there is no retry; 0 and 60 change them. A
// fraction, a text or a missing key gives no offset. A day or more, such as 1440, cannot be
// formatted, and 3000000000 exceeds a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Cases, DbmsZone,
                         ::testing::Values(ZoneCase{"same_zone", {{"utc_offset_minutes", 180}}, false, true},
                                           ZoneCase{"utc", {{"utc_offset_minutes", 0}}, true, true},
                                           ZoneCase{"plus_one", {{"utc_offset_minutes", 60}}, true, true},
                                           ZoneCase{"fraction", {{"utc_offset_minutes", 2.5}}, false, false},
                                           ZoneCase{"text", {{"utc_offset_minutes", "180"}}, false, false},
                                           ZoneCase{"no_key", Value::object(), false, false},
                                           ZoneCase{"a_day", {{"utc_offset_minutes", 1440}}, false, true},
                                           ZoneCase{"far", {{"utc_offset_minutes", 100000}}, false, true},
                                           ZoneCase{"past_i32", {{"utc_offset_minutes", 3000000000LL}}, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(ErrorLogArgs, PeriodEndsAndTheFixedOffset) {
  const qel_exec_core::ZoneOffsetAt utc = [](std::int64_t) { return std::chrono::seconds(0); };
  // The end is moved back one second but not before the start: an empty period and one of a single
  // second both give equal ends.
  EXPECT_EQ(passport::error_log_args(kPassportFrom, kPassportFrom, std::nullopt, utc),
            (Value{{"limit", 1000}, {"from", "2026-03-01T09:00:00"}, {"to", "2026-03-01T09:00:00"}}));
  EXPECT_EQ(passport::error_log_args(kPassportFrom, kPassportFrom + 1, std::nullopt, utc),
            (Value{{"limit", 1000}, {"from", "2026-03-01T09:00:00"}, {"to", "2026-03-01T09:00:00"}}));
  // A given offset in minutes takes precedence over the zone function: 60 turns 09:00 into 10:00
  // although the function says UTC.
  EXPECT_EQ(passport::error_log_args(kPassportFrom, kTo, 60, utc),
            (Value{{"limit", 1000}, {"from", "2026-03-01T10:00:00"}, {"to", "2026-03-01T10:59:59"}}));
  // When one end cannot be written as a date, both are left out and the limit remains, although
  // `kTo` alone would format.
  EXPECT_EQ(passport::error_log_args(std::numeric_limits<std::int64_t>::min(), kTo, std::nullopt, utc), (Value{{"limit", 1000}}));
  // Offsets may go up to 1439 minutes either way: 23 h 59 min back from 09:00 is 09:01 on the day
  // before, while a full day is refused.
  EXPECT_EQ(passport::format_at_offset(kPassportFrom, -1439), "2026-02-28T09:01:00");
  EXPECT_EQ(passport::format_at_offset(kPassportFrom, 1440), std::nullopt);
  // Midnight UTC on a leap day plus 60 minutes stays on 29 February.
  EXPECT_EQ(passport::format_at_offset(1709164800, 60), "2024-02-29T01:00:00");
}

}  // namespace
}  // namespace qel_exec_reports::testing
