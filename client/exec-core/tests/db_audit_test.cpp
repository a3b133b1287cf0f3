// The audit and advisory journals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "db_store_fixture.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/db/advisory.hpp"
#include "qel_exec_core/db/audit.hpp"

namespace qel_exec_core::db {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::StoreTest;

// `value()` throws when the text doesn't parse, so a mistyped time stops the test here. It takes
// both the T...Z form and the form with a space and an offset that the tables store.
std::chrono::system_clock::time_point at(const char* text) {
  return qel_base::rfc3339::parse_time_point(text).value();
}

struct StatusCase {
  const char* text;
  // Empty means that the parser must refuse the text.
  std::optional<AuditStatus> status;
};

class AuditStatusText : public ::testing::TestWithParam<StatusCase> {};

// Known texts are checked in both directions, parsing and printing, so the two mappings can't
// drift apart. For a refused text the error must quote the input unchanged.
TEST_P(AuditStatusText, ParsesExactTextsOnly) {
  const StatusCase& c = GetParam();
  const auto parsed = parse_audit_status(c.text);
  if (c.status) {
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, *c.status);
    EXPECT_EQ(audit_status_text(*c.status), c.text);
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(to_string(parsed.error()), std::string("validation error: unknown audit status: ") + c.text);
  }
}

// "OK", "ok " and the empty text are refused, so the parser neither folds case nor trims. A writer
// has to store exactly the lower-case word.
INSTANTIATE_TEST_SUITE_P(Cases, AuditStatusText,
                         ::testing::Values(StatusCase{"ok", AuditStatus::Ok}, StatusCase{"error", AuditStatus::Error},
                                           StatusCase{"declined", AuditStatus::Declined},
                                           StatusCase{"timeout", AuditStatus::Timeout}, StatusCase{"OK", {}},
                                           StatusCase{"cancelled", {}}, StatusCase{"", {}},
                                           StatusCase{"ok ", {}}));

// The status is Timeout in every event built here, so the stored text to expect is "timeout". A
// negative `duration_ms` gives a row that the table's CHECK refuses.
audit::NewAuditEvent call(std::optional<std::string> result_hash, std::int64_t duration_ms = 42) {
  return {.trace_id = "4c1b2f0e-0000-4000-8000-000000000001",
          .mcp_server = "1c-techlog",
          .tool_name = "search",
          .args_hash = "aa11",
          .result_hash = std::move(result_hash),
          .status = AuditStatus::Timeout,
          .duration_ms = duration_ms};
}

class AuditJournal : public StoreTest {};

TEST_F(AuditJournal, RecordsAndReadsBack) {
  clock_.set(at("2026-03-05T14:07:09.123456789Z"));
  // One event has a result hash and the other has none, so both forms of the optional column go
  // through the same write and read back.
  const auto with = audit::record(db(), clock_, call("bb22"));
  const auto without = audit::record(db(), clock_, call(std::nullopt));
  ASSERT_TRUE(with.has_value()) << to_string(with.error());
  ASSERT_TRUE(without.has_value()) << to_string(without.error());
  EXPECT_EQ(with->id + 1, without->id);
  EXPECT_EQ(with->trace_id, "4c1b2f0e-0000-4000-8000-000000000001");
  EXPECT_EQ(with->mcp_server, "1c-techlog");
  EXPECT_EQ(with->tool_name, "search");
  EXPECT_EQ(with->args_hash, "aa11");
  EXPECT_EQ(with->result_hash, "bb22");
  EXPECT_EQ(with->status, AuditStatus::Timeout);
  EXPECT_EQ(with->duration_ms, 42);
  EXPECT_EQ(without->result_hash, std::nullopt);
  // A missing hash is stored as SQL NULL and not as an empty text, so the two stay distinguishable
  // in the table.
  EXPECT_EQ(scalar("SELECT result_hash IS NULL FROM audit_events WHERE id = " + std::to_string(without->id)), "1");
  EXPECT_EQ(scalar("SELECT status FROM audit_events WHERE id = " + std::to_string(with->id)), "timeout");
}

// The kept-prepared form writes and reads back what the one-off form does,
// and a refused row leaves its statements ready for the next call.
TEST_F(AuditJournal, KeptStatementsStoreTheSameRows) {
  // The clock stands still for the whole test. That lets `created_at` be compared for equality
  // between the one-off and the kept form.
  clock_.set(at("2026-03-05T14:07:09.5Z"));
  const auto once = audit::record(db(), clock_, call("bb22"));
  // The refused call sits between the others on purpose of order: the next one uses the same kept
  // statements right after a constraint failure, which works only if they were reset.
  const auto refused = audit::record(*handle().statements, clock_, call("h", -1));
  const auto kept = audit::record(*handle().statements, clock_, call("bb22"));
  const auto again = audit::record(*handle().statements, clock_, call(std::nullopt, 7));
  ASSERT_TRUE(once.has_value()) << to_string(once.error());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(extended_code(refused.error()), SQLITE_CONSTRAINT_CHECK);
  ASSERT_TRUE(kept.has_value()) << to_string(kept.error());
  ASSERT_TRUE(again.has_value()) << to_string(again.error());
  // The refused row used up no id, so the next stored row follows `once` directly.
  EXPECT_EQ(kept->id, once->id + 1);
  EXPECT_EQ(again->id, kept->id + 1);
  // All fields except the id are compared, since the id is the one value that must differ between
  // the two rows.
  EXPECT_EQ(std::tie(kept->trace_id, kept->mcp_server, kept->tool_name, kept->args_hash, kept->result_hash,
                     kept->status, kept->duration_ms, kept->created_at),
            std::tie(once->trace_id, once->mcp_server, once->tool_name, once->args_hash, once->result_hash,
                     once->status, once->duration_ms, once->created_at));
  EXPECT_EQ(again->result_hash, std::nullopt);
  // A second run of the kept insert has to bind its values afresh. Leftovers from the previous
  // call would show as the hash "bb22" or the duration 42.
  EXPECT_EQ(again->duration_ms, 7);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events"), "3");
}

struct TimeCase {
  const char* now;
  // The exact column text, with a space in place of T and a numeric offset in place of Z.
  const char* stored;
};

class AuditTime : public StoreTest, public ::testing::WithParamInterface<TimeCase> {};

// The event handed back is compared with the stored text, not with the clock. For a fraction of
// .123456789 the row keeps .123456700, and the caller must see that same value.
TEST_P(AuditTime, StoredInFormAAndReadBackToTheStoredDigits) {
  clock_.set(at(GetParam().now));
  const auto event = audit::record(db(), clock_, call("h"));
  ASSERT_TRUE(event.has_value()) << to_string(event.error());
  EXPECT_EQ(scalar("SELECT created_at FROM audit_events"), GetParam().stored);
  EXPECT_EQ(event->created_at, at(GetParam().stored));
}

// The fraction is written with no digits, or with three, six or nine, whichever is the shortest
// that holds the value: .5 becomes .500 and .123456 stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuditTime,
    ::testing::Values(TimeCase{"2026-03-05T14:07:09Z", "2026-03-05 14:07:09+00:00"},
                      TimeCase{"2026-03-05T14:07:09.5Z", "2026-03-05 14:07:09.500+00:00"},
                      TimeCase{"2026-03-05T14:07:09.123456Z", "2026-03-05 14:07:09.123456+00:00"},
                      // The system clock's resolution is 100 ns.
                      TimeCase{"2026-03-05T14:07:09.123456789Z", "2026-03-05 14:07:09.123456700+00:00"}));

// The one-off form reports the CHECK failure with its extended code, so a caller can tell it from
// other constraint errors.
TEST_F(AuditJournal, NegativeDurationIsRefusedAndNothingStored) {
  const auto event = audit::record(db(), clock_, call("h", -1));
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_EQ(extended_code(event.error()), SQLITE_CONSTRAINT_CHECK);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events"), "0");
}

// The trigger runs inside the insert, so `record` reads back a row with two bad columns. The error
// names the status, which shows that the status is decoded before the time.
TEST_F(AuditJournal, UnknownStatusReadBackFailsBeforeOtherColumns) {
  // Another writer spoils the status and the time of every new row.
  exec("CREATE TRIGGER spoil AFTER INSERT ON audit_events BEGIN "
       "UPDATE audit_events SET status = 'OK', created_at = 'later' WHERE id = new.id; END;");
  const auto event = audit::record(db(), clock_, call("h"));
  ASSERT_FALSE(event.has_value());
  // A text that doesn't decode while a row is read surfaces as kind Sqlite, with the validation
  // message inside its text. Code that branches on the kind won't see Validation here.
  EXPECT_EQ(event.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_THAT(to_string(event.error()), HasSubstr("validation error: unknown audit status: OK"));
  // The row stays; the caller gets the error.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events"), "1");
}

class AdvisoryJournal : public StoreTest {
 protected:
  // The row gets its time from the fixture's clock, so tests control the order of rows by setting
  // or advancing `clock_` between calls.
  advisory::AdvisoryRecord add(const char* capability, advisory::AdvisoryDecision decision,
                               qel_base::json::Value context) {
    auto stored = advisory::record(db(), clock_, {capability, decision, std::move(context)});
    EXPECT_TRUE(stored.has_value()) << to_string(stored.error());
    return std::move(*stored);
  }
};

TEST_F(AdvisoryJournal, RecordsAndReadsBack) {
  clock_.set(at("2026-03-05T14:07:09.25Z"));
  // The members are given as reason, then a, but are stored with the keys sorted, as
  // {"a":1,"reason":...}. The Cyrillic text is written as it is, without escapes.
  const auto stored = add("rac", advisory::AdvisoryDecision::Declined, {{"reason", "нет доступа"}, {"a", 1}});
  EXPECT_EQ(stored.capability, "rac");
  EXPECT_EQ(stored.decision, advisory::AdvisoryDecision::Declined);
  EXPECT_EQ(stored.context, (qel_base::json::Value{{"a", 1}, {"reason", "нет доступа"}}));
  EXPECT_EQ(stored.created_at, at("2026-03-05T14:07:09.25Z"));
  EXPECT_EQ(scalar("SELECT context FROM advisory_log"), "{\"a\":1,\"reason\":\"нет доступа\"}");
  EXPECT_EQ(scalar("SELECT created_at FROM advisory_log"), "2026-03-05 14:07:09.250+00:00");
}

TEST_F(AdvisoryJournal, LatestFollowsFractionsThenIds) {
  // No row for a capability is a success that holds an empty optional. The outer result is kept
  // for database errors.
  const auto none = advisory::latest(db(), "rac");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  clock_.set(at("2026-03-05T14:07:09.9Z"));
  add("rac", advisory::AdvisoryDecision::Proposed, qel_base::json::Value::object());
  // The second row is written later but carries an earlier time, .1 against .9. Latest must
  // therefore go by the stored time, not by the insertion order, and Proposed wins over Installed.
  clock_.set(at("2026-03-05T14:07:09.1Z"));
  add("rac", advisory::AdvisoryDecision::Installed, qel_base::json::Value::object());
  add("designer", advisory::AdvisoryDecision::Declined, qel_base::json::Value::object());
  auto latest = advisory::latest(db(), "rac");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->decision, advisory::AdvisoryDecision::Proposed);

  // Same text: the higher id counts as latest.
  clock_.set(at("2026-03-05T14:07:09.9Z"));
  // This row ties with the first one at .9, so the time alone can't decide between them.
  const auto newest = add("rac", advisory::AdvisoryDecision::Declined, qel_base::json::Value::object());
  latest = advisory::latest(db(), "rac");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->id, newest.id);
}

// The two Declined rows are newer than the match but wrong: one has "ib1" under another member,
// the other belongs to another capability. A looser search would return Declined instead of
// Installed.
TEST_F(AdvisoryJournal, LatestForTargetMatchesTheTargetMemberOnly) {
  add("techlog", advisory::AdvisoryDecision::Installed, {{"target", "ib1"}});
  clock_.advance(1s);
  add("techlog", advisory::AdvisoryDecision::Proposed, {{"target", "ib2"}});
  clock_.advance(1s);
  add("techlog", advisory::AdvisoryDecision::Declined, {{"note", "ib1"}});
  clock_.advance(1s);
  add("other", advisory::AdvisoryDecision::Declined, {{"target", "ib1"}});

  const auto ib1 = advisory::latest_for_target(db(), "techlog", "ib1");
  ASSERT_TRUE(ib1.has_value() && ib1->has_value());
  EXPECT_EQ((*ib1)->decision, advisory::AdvisoryDecision::Installed);
  // The capability has rows but none for this target, which gives an empty optional and no
  // fallback to another target's row.
  const auto ib3 = advisory::latest_for_target(db(), "techlog", "ib3");
  ASSERT_TRUE(ib3.has_value());
  EXPECT_FALSE(ib3->has_value());
}

struct BrokenRowCase {
  const char* name;
  // An assignment placed after SET in the update that damages the newest row.
  const char* spoil;
  // Part of the expected error text. The prefix tells JSON failures from unknown decisions, as the
  // kind is Sqlite for both.
  const char* error;
};

class AdvisoryBrokenRow : public AdvisoryJournal, public ::testing::WithParamInterface<BrokenRowCase> {};

// The older row stays readable throughout. Falling back to it would report Proposed as the current
// decision although a newer one was recorded, so the read has to fail.
TEST_P(AdvisoryBrokenRow, FailsInsteadOfGivingAnOlderRow) {
  add("rac", advisory::AdvisoryDecision::Proposed, qel_base::json::Value::object());
  // The step forward makes the second row the latest by time, so the damaged row is the one that
  // `latest` must pick.
  clock_.advance(1s);
  const auto newest = add("rac", advisory::AdvisoryDecision::Installed, qel_base::json::Value::object());
  // The table's CHECK keeps a capitalised decision out; a file edited by hand may not.
  exec(std::string("PRAGMA ignore_check_constraints = ON; UPDATE advisory_log SET ") + GetParam().spoil +
       " WHERE id = " + std::to_string(newest.id) + "; PRAGMA ignore_check_constraints = OFF;");
  const auto latest = advisory::latest(db(), "rac");
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(latest.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_THAT(to_string(latest.error()), HasSubstr(GetParam().error));
}

// The two context cases are a text that isn't JSON and an object that breaks off after the colon.
// The third shows that decisions, like audit statuses, are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvisoryBrokenRow,
    ::testing::Values(
        BrokenRowCase{"context_not_json", "context = 'not json'", "json (de)serialization error: "},
        BrokenRowCase{"context_cut_short", "context = '{\"a\":'", "json (de)serialization error: "},
        BrokenRowCase{"capitalised_decision",
                      "decision = 'Installed'", "validation error: unknown advisory decision: Installed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_core::db
