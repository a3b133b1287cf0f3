// The draft profile a run opens, fills and a reset deletes.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/draft.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_launcher::autodetect::draft {
namespace {

using namespace testing;
using qel_observability::Level;

constexpr std::string_view kTarget = "qel_exec_launcher::autodetect::draft";

// The block as opening leaves it: both members are present and empty, so a draft without findings
// still has its full shape.
const Json kEmptyBlock{{"fields", Json::object()}, {"aliases", Json::array()}};

// Each helper runs one coroutine of the draft module to its end on the manual timer, so the tests
// can be written as plain sequential calls.
class Draft : public ::testing::Test {
 protected:
  std::expected<void, DraftError> open(std::string tenant = "acme") {
    return run_on(timer_, open_draft(*db_.shared(), clock_, std::move(tenant), "job-1"));
  }
  // The default token is one that nobody has cancelled, so a test passes its own only to play a
  // stopped job.
  std::expected<void, ClientDbError> append(PhaseOutcome outcome, CancelToken job = {}) {
    return run_on(timer_, append_outcome(*db_.shared(), clock_, std::move(outcome), std::move(job)));
  }
  std::expected<std::int64_t, DraftError> remove() { return run_on(timer_, delete_draft(*db_.shared())); }

  ClientDb db_;
  ManualTimer timer_;
  qel_platform::testing::FakeClock clock_;
};

TEST_F(Draft, OpeningStartsAnEmptyBlockAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // extra_json; none: no row
    Json expected;
  };
  // Opening sets commit_state and replaces the autodetect block, while other members such as
  // infobases survive. An extra that is not an object is replaced as a whole. The state is
  // compared exactly, so "Committed" does not protect a profile.
  const Case cases[] = {
      {"no row", std::nullopt, {{"commit_state", "draft"}, {"autodetect", kEmptyBlock}}},
      {"extra not an object", "[1,2]", {{"commit_state", "draft"}, {"autodetect", kEmptyBlock}}},
      {"an earlier draft", R"({"commit_state":"draft","autodetect":{"fields":{"a":1},"aliases":["x"]},"infobases":[1]})",
       {{"commit_state", "draft"}, {"autodetect", kEmptyBlock}, {"infobases", {1}}}},
      {"another case of committed", R"({"commit_state":"Committed"})", {{"commit_state", "draft"}, {"autodetect", kEmptyBlock}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one database, so the profile of the row before has to go first.
    db_.exec("DELETE FROM profile");
    if (c.stored) {
      // This creates the row with its endpoint and key alias. The raw text is then written by SQL,
      // placed between single quotes, so the stored texts in the table must not contain any.
      db_.put_profile(Json::object());
      db_.exec("UPDATE profile SET extra_json = '" + *c.stored + "'");
    }
    qel_observability::testing::ScopedCapture capture;
    ASSERT_TRUE(open("tenant-2"));
    const auto row = db_.profile();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->extra, c.expected);
    // The tenant is overwritten even in an existing row, while the endpoint and the key alias keep
    // their stored values. A new row starts with both empty.
    EXPECT_EQ(row->tenant_id, "tenant-2");
    EXPECT_EQ(row->ws_endpoint, c.stored ? "wss://svc" : "");
    EXPECT_EQ(row->api_key_alias, c.stored ? "com.qel.default.api::key" : "");
    const auto started = capture->find(Level::Info, kTarget, "autodetect draft started");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->field_text("job_id"), "job-1");
  }
}

TEST_F(Draft, ACommittedProfileIsNeitherOpenedNorDeleted) {
  db_.put_profile(Json{{"commit_state", "committed"}, {"infobases", Json::array()}});
  // One snapshot serves both attempts, since neither the refused opening nor the refused deletion
  // may change the row.
  const Json before = db_.extra();
  qel_observability::testing::ScopedCapture capture;
  const auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_committed());
  EXPECT_EQ(opened.error().text(), "profile is committed; autodetect draft is neither opened nor deleted over it");
  const auto deleted = remove();
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is_committed());
  EXPECT_EQ(db_.extra(), before);
  EXPECT_TRUE(capture->contains(Level::Warn, kTarget, "autodetect draft refused: profile is committed"));
  EXPECT_TRUE(capture->contains(Level::Warn, kTarget, "autodetect reset refused: profile is committed"));
}

TEST_F(Draft, AppendMergesFieldsAndAliases) {
  ASSERT_TRUE(open());
  // The stored aliases mix texts with a number and an object. After the append those two are gone,
  // "b" is listed once although it comes from both sides, and "c" is added at the end. The new
  // "pg" replaces "old", and the untouched field stays.
  db_.exec(R"(UPDATE profile SET extra_json = '{"commit_state":"draft","autodetect":{"fields":{"dbms":"old","kept":1},"aliases":["a",3,{"x":1},"b"]}}')");
  ASSERT_TRUE(append(PhaseOutcome{PhaseId::T4, PhaseStatus::ok(), {{"dbms", "pg"}, {"dbms_version", "16"}}, {"b", "c"}}));
  EXPECT_EQ(db_.extra().at("autodetect"),
            (Json{{"fields", {{"dbms", "pg"}, {"dbms_version", "16"}, {"kept", 1}}}, {"aliases", {"a", "b", "c"}}}));
}

TEST_F(Draft, AppendWritesOnlyIntoTheDraftOfItsOwnRunningJob) {
  const PhaseOutcome outcome{PhaseId::T1, PhaseStatus::ok(), {{"cluster_id", "c-1"}}, {"alias"}};
  {
    SCOPED_TRACE("no row");
    qel_observability::testing::ScopedCapture capture;
    // An ignored append still counts as success. The caller learns of it only through the warning
    // in the log.
    ASSERT_TRUE(append(outcome));
    EXPECT_FALSE(db_.profile());
    EXPECT_TRUE(capture->contains(Level::Warn, kTarget, "append_fields called without active draft — ignored"));
  }
  {
    SCOPED_TRACE("committed while the job ran");
    // The profile can be committed between two phases, so the state is checked at each append and
    // not just when the draft is opened.
    db_.put_profile(Json{{"commit_state", "committed"}});
    ASSERT_TRUE(append(outcome));
    EXPECT_EQ(db_.extra(), (Json{{"commit_state", "committed"}}));
  }
  {
    SCOPED_TRACE("the job was cancelled");
    db_.exec("DELETE FROM profile");
    ASSERT_TRUE(open());
    CancelToken cancelled;
    // The draft is open here, so the cancelled token is the only thing that keeps the outcome from
    // being written.
    cancelled.cancel();
    ASSERT_TRUE(append(outcome, cancelled));
    EXPECT_EQ(db_.extra().at("autodetect"), kEmptyBlock);
  }
}

TEST_F(Draft, DeletingCountsTheRows) {
  qel_observability::testing::ScopedCapture capture;
  // Deleting when there is no row is not an error; it reports 0.
  EXPECT_EQ(remove(), 0);
  ASSERT_TRUE(open());
  EXPECT_EQ(remove(), 1);
  EXPECT_FALSE(db_.profile());
  // Opening the draft logs under the same target, so the deletion that removed a row is found as
  // the last event.
  const auto deleted = capture->with_target(kTarget);
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(deleted.back().message, "autodetect draft deleted (reset)");
  EXPECT_EQ(deleted.back().field_text("rows"), "1");
}

TEST_F(Draft, ReadingAMalformedBlock) {
  // Members of the wrong type read as empty, and an alias list keeps just its texts, so a damaged
  // block does not stop the reader.
  EXPECT_TRUE(read_draft(Json{{"autodetect", "text"}}).fields.empty());
  const AutodetectDraft read = read_draft(Json{{"autodetect", {{"fields", Json::array()}, {"aliases", {"a", 1}}}}});
  EXPECT_TRUE(read.fields.empty());
  EXPECT_EQ(read.aliases, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::draft
