// The setup changes journal.
#include <gtest/gtest.h>

#include <string>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_core::db::setup_changes {
namespace {

using db::testing::StoreTest;
using qel_base::json::Value;
using qel_observability::Level;

// Every helper and test below works on the migrated store and the movable clock of StoreTest, so
// each test starts with an empty journal.
class SetupChanges : public StoreTest {
 protected:
  // Records through record() at the current time of clock_. A refusal fails the test but still
  // returns a default SetupChange, so the test body runs on. gtest evaluates the streamed message
  // only when the expectation fails, so error() is not touched on success. Tests that expect a
  // refusal call record() themselves.
  SetupChange add(const char* step, const char* target, std::optional<Value> undo,
                  std::optional<Value> profile_before = std::nullopt) {
    auto recorded = record(db(), clock_, {step, target, std::move(undo), std::move(profile_before)});
    EXPECT_TRUE(recorded.has_value()) << to_string(recorded.error());
    return recorded.value_or(SetupChange{});
  }
};

TEST_F(SetupChanges, RecordStoresAndFindOpenReadsBack) {
  // 1772719629 is 2026-03-05T14:07:09Z, the text expected in applied_at here and in the claim and
  // revert tests.
  clock_.set_unix_seconds(1'772'719'629);
  const Value undo = {{"content", "<config/>"}, {"fingerprint", "ab"}};
  const Value before = {{"techlog_dir", nullptr}};
  const SetupChange recorded = add("techlog", "", undo, before);
  EXPECT_EQ(recorded.applied_at, "2026-03-05T14:07:09Z");
  EXPECT_FALSE(recorded.unknown);
  // In SQL, joining with NULL gives NULL, so this one comparison also proves that all three
  // columns hold text. The JSON is stored compact, without blanks.
  EXPECT_EQ(scalar("SELECT undo_args || ' ' || state || ' ' || profile_before FROM setup_changes"),
            "{\"content\":\"<config/>\",\"fingerprint\":\"ab\"} applied {\"techlog_dir\":null}");

  const auto open = find_open(db(), "techlog", "");
  // The outer value tells whether the read worked, the inner one whether an open change exists.
  // Both must hold before the double dereference below.
  ASSERT_TRUE(open.has_value() && open->has_value());
  EXPECT_EQ((*open)->id, recorded.id);
  EXPECT_EQ((*open)->undo_args, undo);
  EXPECT_EQ((*open)->profile_before, before);
  EXPECT_EQ((*open)->applied_at, "2026-03-05T14:07:09Z");
  // An open change is looked up by step and target together: the same step with another target
  // finds nothing, and that is not an error.
  EXPECT_FALSE(find_open(db(), "techlog", "buh").value().has_value());
}

// The two ways to give no undo: an absent optional and a JSON null. Both must end as an unknown
// change.
struct UnknownCase {
  const char* name;
  std::optional<Value> undo;
};

class SetupChangeUnknown : public SetupChanges, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(SetupChangeUnknown, StoresNullAndReadsUnknown) {
  const SetupChange recorded = add("techlog", "buh", GetParam().undo);
  EXPECT_TRUE(recorded.unknown);
  EXPECT_EQ(recorded.undo_args, GetParam().undo);  // as given
  // undo_args holds the JSON text null, not an SQL NULL, which would turn the whole joined string
  // into NULL. profile_before was not given, so it is a real SQL NULL and the IS NULL test yields
  // 1.
  EXPECT_EQ(scalar("SELECT undo_args || ' ' || state || ' ' || (profile_before IS NULL) FROM setup_changes"),
            "null unknown 1");
  const auto open = find_open(db(), "techlog", "buh").value();
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->unknown);
  // The row does not keep the difference between absent and null: either case reads back as a JSON
  // null, while the value returned by record() still carries what was passed in.
  EXPECT_EQ(open->undo_args, Value(nullptr));
  EXPECT_EQ(open->profile_before, std::nullopt);
}

// gtest accepts only letters, digits and underscores in these generated names, so new cases need
// names of that form.
INSTANTIATE_TEST_SUITE_P(Cases, SetupChangeUnknown,
                         ::testing::Values(UnknownCase{"absent", std::nullopt}, UnknownCase{"json_null", Value()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts put straight into a stored row. `reads` says whether find_open must succeed; `unknown` is
// compared only when it does.
struct StoredCase {
  const char* name;
  const char* undo_args;
  const char* state;
  bool reads;
  bool unknown;
};

class SetupChangeStored : public SetupChanges, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(SetupChangeStored, ReadsTheStoredTexts) {
  const StoredCase& c = GetParam();
  add("techlog", "", Value{{"a", 1}});
  exec(std::string("PRAGMA ignore_check_constraints = ON; UPDATE setup_changes SET undo_args = '") + c.undo_args +
       "', state = '" + c.state + "'; PRAGMA ignore_check_constraints = OFF;");
  const auto open = find_open(db(), "techlog", "");
  if (c.reads) {
    ASSERT_TRUE(open.has_value() && open->has_value()) << (open ? "" : to_string(open.error()));
    EXPECT_EQ((*open)->unknown, c.unknown);
  } else {
    // Text that does not parse fails the read with a Json error. It must not look like "no open
    // change", or a caller could take the pair as free.
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().kind(), ClientDbError::Kind::Json);
  }
}

// Blanks after the JSON value are accepted, anything else after it is not: a single trailing comma
// fails the read. The state is compared exactly, so UNKNOWN in capitals does not count as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupChangeStored,
    ::testing::Values(StoredCase{"line_feed_after", "{\"a\":1}\n", "applied", true, false},
                      StoredCase{"blanks_after", "[1] \t\r\n", "applied", true, false},
                      StoredCase{"comma_after", "{\"a\":1},", "applied", false, false},
                      StoredCase{"not_json", "undo", "applied", false, false},
                      StoredCase{"state_in_capitals", "{}", "UNKNOWN", true, false},
                      StoredCase{"state_unknown", "null", "unknown", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupChanges, ListOpenSkipsABrokenRowWithOneWarning) {
  const SetupChange first = add("techlog", "a", Value{{"x", 1}});
  const SetupChange broken = add("techlog", "b", Value{{"x", 2}});
  const SetupChange third = add("dbms", "", Value{{"x", 3}});
  const SetupChange reverted = add("dbms", "c", Value{{"x", 4}});
  ASSERT_TRUE(revert(db(), clock_, reverted.id).value());
  // Only profile_before is damaged and undo_args still parses, so one bad column is enough to drop
  // the row from the list.
  exec("UPDATE setup_changes SET profile_before = '{' WHERE id = " + std::to_string(broken.id));

  // Opened after the setup, so the single event counted below can come only from list_open.
  qel_observability::testing::ScopedCapture capture;
  const auto open = list_open(db());
  ASSERT_TRUE(open.has_value()) << to_string(open.error());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, first.id);
  EXPECT_EQ((*open)[1].id, third.id);
  const auto events = capture->with_target("qel::db::setup_changes");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].message, "setup_changes: строка с испорченным JSON пропущена");
  EXPECT_EQ(events[0].field_text("change_id"), std::to_string(broken.id));
  EXPECT_EQ(events[0].field_text("step_id"), "techlog");
  EXPECT_TRUE(events[0].field_text("error").value_or("").starts_with("json (de)serialization error: "));
  // The same row blocks its pair.
  EXPECT_FALSE(find_open(db(), "techlog", "b").has_value());
}

TEST_F(SetupChanges, SecondOpenChangeIsRefusedUntilTheFirstIsReverted) {
  const SetupChange first = add("techlog", "", Value{{"v", 1}});
  // Not through add(), which would fail the test on the refusal expected here.
  const auto second = record(db(), clock_, {"techlog", "", Value{{"v", 2}}, std::nullopt});
  ASSERT_FALSE(second.has_value());
  // The refusal comes from a uniqueness constraint in the database itself, and the first change
  // keeps its undo.
  EXPECT_EQ(extended_code(second.error()), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(find_open(db(), "techlog", "").value()->undo_args, (Value{{"v", 1}}));

  clock_.set_unix_seconds(1'772'719'629);
  EXPECT_TRUE(revert(db(), clock_, first.id).value());
  EXPECT_EQ(scalar("SELECT reverted_at FROM setup_changes"), "2026-03-05T14:07:09Z");
  // A second revert changes nothing, not even the time.
  clock_.set_unix_seconds(1'772'800'000);
  EXPECT_FALSE(revert(db(), clock_, first.id).value());
  EXPECT_FALSE(revert(db(), clock_, 999).value());
  EXPECT_EQ(scalar("SELECT reverted_at FROM setup_changes"), "2026-03-05T14:07:09Z");

  // Reverted rows stay in the table but no longer hold the pair, so the same step and target can
  // be recorded again, under a higher id.
  const SetupChange again = add("techlog", "", Value{{"v", 3}});
  EXPECT_GT(again.id, first.id);
}

TEST_F(SetupChanges, LastIdCountsRevertedRows) {
  EXPECT_EQ(last_id(db(), "techlog", "").value(), std::nullopt);
  const SetupChange first = add("techlog", "", Value{{"v", 1}});
  // A later row for another target, which must not be taken for the last one of this pair.
  add("techlog", "other", Value{{"v", 1}});
  ASSERT_TRUE(revert(db(), clock_, first.id).value());
  EXPECT_EQ(last_id(db(), "techlog", "").value(), first.id);
}

TEST_F(SetupChanges, PendingChangeBlocksItsPairUntilSettled) {
  const Value undo = {{"conf_dir", "C:\\conf"}, {"previous_content", nullptr}, {"written_sha256", "ab"}};
  // A pending change keeps its undo in the row yet reads as unknown until complete() settles it.
  // Meanwhile it occupies the pair like any open change, so record() is refused.
  auto pending = record_pending(db(), clock_, {"techlog", "", undo, std::nullopt});
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->unknown);
  EXPECT_FALSE(record(db(), clock_, {"techlog", "", undo, std::nullopt}).has_value());
  EXPECT_EQ(find_open(db(), "techlog", "").value()->undo_args, undo);

  EXPECT_TRUE(complete(db(), pending->id, undo, Value{{"techlog_path", nullptr}}).value());
  const auto settled = find_open(db(), "techlog", "").value();
  ASSERT_TRUE(settled);
  EXPECT_FALSE(settled->unknown);
  EXPECT_EQ(settled->profile_before, (Value{{"techlog_path", nullptr}}));
  // Only a change still unknown is dropped.
  EXPECT_FALSE(discard_pending(db(), pending->id).value());

  auto refused = record_pending(db(), clock_, {"service_user", "b1", std::nullopt, std::nullopt});
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(discard_pending(db(), refused->id).value());
  EXPECT_FALSE(find_open(db(), "service_user", "b1").value());
  // complete() also works on a change already settled: without an undo it turns the change back to
  // unknown.
  EXPECT_TRUE(complete(db(), pending->id, std::nullopt, std::nullopt).value());
  EXPECT_TRUE(find_open(db(), "techlog", "").value()->unknown);
}

TEST_F(SetupChanges, OneClaimAtATimeAndTheChangeStaysOpenMeanwhile) {
  clock_.set_unix_seconds(1'772'719'629);
  const SetupChange change = add("techlog", "", Value{{"conf_dir", "c"}});
  const auto first = claim(db(), clock_, change.id, "window").value();
  ASSERT_TRUE(first);
  // The claim text is the holder's name, the process identity and the time, parted by blanks. It
  // serves as the token that release_claim and close_claim compare.
  EXPECT_EQ(*first, "window " + qel_platform::process::current_process_identity() + " 2026-03-05T14:07:09Z");
  EXPECT_FALSE(claim(db(), clock_, change.id, "disk-guard").value());
  const auto open = find_open(db(), "techlog", "").value();
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->claimed);
  EXPECT_EQ(list_open(db()).value().size(), 1u);
  // Our own process runs: its claim is kept.
  EXPECT_EQ(release_dead_claims(db()).value(), 0);

  EXPECT_TRUE(release_claim(db(), change.id, *first).value());
  EXPECT_FALSE(find_open(db(), "techlog", "").value()->claimed);
  const auto second = claim(db(), clock_, change.id, "disk-guard").value();
  ASSERT_TRUE(second);
  // Both claims come from the same process at the same second and differ only in the holder's
  // name. The old token still must not close a change that someone else has claimed since.
  EXPECT_FALSE(close_claim(db(), clock_, change.id, *first).value());
  EXPECT_TRUE(close_claim(db(), clock_, change.id, *second).value());
  // Closing sets reverted_at and clears the claim in one call. coalesce is needed because a NULL
  // claimed_by would make the whole joined text NULL.
  EXPECT_EQ(scalar("SELECT reverted_at || '|' || coalesce(claimed_by, 'NULL') FROM setup_changes"),
            "2026-03-05T14:07:09Z|NULL");
  EXPECT_FALSE(find_open(db(), "techlog", "").value());
}

TEST_F(SetupChanges, ClaimsOfProcessesThatEndedAreReleased) {
  const SetupChange dead = add("techlog", "", Value{{"conf_dir", "c"}});
  const SetupChange reused = add("service_user", "b1", Value{{"u", 1}});
  const SetupChange live = add("service_user", "b2", Value{{"u", 2}});
  const std::string pid = std::to_string(qel_platform::process::current_process_id());
  // The only claim made by a running process, and the one that must survive the release below. The
  // other two are written by hand, as claim() puts in the identity of the current process.
  ASSERT_TRUE(claim(db(), clock_, live.id, "window").value());
  // A process that is gone, and our id with another start time: a process
  // that had it before us.
  exec("UPDATE setup_changes SET claimed_by = 'window 4194305-7 2026-03-05T14:07:09Z' WHERE id = " +
       std::to_string(dead.id));
  exec("UPDATE setup_changes SET claimed_by = 'disk-guard " + pid + "-0 2026-03-05T14:07:09Z' WHERE id = " +
       std::to_string(reused.id));

  EXPECT_EQ(release_dead_claims(db()).value(), 2);
  EXPECT_FALSE(find_open(db(), "techlog", "").value()->claimed);
  EXPECT_FALSE(find_open(db(), "service_user", "b1").value()->claimed);
  EXPECT_TRUE(find_open(db(), "service_user", "b2").value()->claimed);
  // A released change is not reverted: it stays open and can be claimed anew.
  EXPECT_TRUE(claim(db(), clock_, dead.id, "window").value());
}

}  // namespace
}  // namespace qel_exec_core::db::setup_changes
