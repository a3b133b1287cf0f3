// The commit state, the JSON form of a snapshot, the infobase entries and
// the report baselines kept in extra.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_core/profile_mcp/report_baseline.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"

namespace qel_exec_core::profile_mcp {
namespace {

using nlohmann::json;

// Builds a valid row around the given extra. One time has whole seconds and the other a fraction,
// so the JSON form is tried with both. The id is not set here, yet the snapshot is expected to
// show 1.
ProfileRow row_with(json extra) {
  ProfileRow row;
  row.tenant_id = "acme";
  row.ws_endpoint = "wss://svc";
  row.api_key_alias = "qel::key";
  row.extra = std::move(extra);
  row.created_at = qel_base::rfc3339::parse_time_point("2026-03-05T14:07:09Z").value();
  row.updated_at = qel_base::rfc3339::parse_time_point("2026-03-05T14:07:10.250Z").value();
  return row;
}

struct StateCase {
  const char* name;
  json extra;
  std::string_view state;
};

class CommitState : public ::testing::TestWithParam<StateCase> {};

TEST_P(CommitState, OnlyTheExactTextCommits) {
  EXPECT_EQ(commit_state_of(row_with(GetParam().extra)), GetParam().state);
  // The state is checked by both routes, so the snapshot cannot drift from commit_state_of.
  EXPECT_EQ(snapshot_json(row_with(GetParam().extra))["commit_state"], GetParam().state);
}

// Anything but the exact text "committed" under the key of an object falls back to draft: other
// capitals, the boolean true, a null extra, or an array that merely contains a committed object. A
// damaged extra therefore never counts as committed in these cases.
INSTANTIATE_TEST_SUITE_P(Cases, CommitState,
                         ::testing::Values(StateCase{"Committed", {{"commit_state", "committed"}}, kCommitted},
                                           StateCase{"Draft", {{"commit_state", "draft"}}, kDraft},
                                           StateCase{"Missing", json::object(), kDraft},
                                           StateCase{"Capitalised", {{"commit_state", "Committed"}}, kDraft},
                                           StateCase{"Boolean", {{"commit_state", true}}, kDraft},
                                           StateCase{"NonObjectExtra", json::array({{{"commit_state", "committed"}}}),
                                                     kDraft},
                                           StateCase{"NullExtra", nullptr, kDraft}),
                         [](const auto& info) { return std::string(info.param.name); });

// No row at all is its own state, "absent" with a null profile, and must not be read as a draft,
// which has a row.
TEST(SnapshotJson, AbsentProfile) {
  EXPECT_EQ(qel_base::json::write_compact(snapshot_json(std::nullopt)), R"({"commit_state":"absent","profile":null})");
}

// The input lists "z" before "commit_state", and the output has the members sorted at each level.
// The state appears twice, once on top and once inside extra where it is stored. The fraction is
// written only for the time that has one.
TEST(SnapshotJson, RowWithSortedMembersAndUtcTimes) {
  const json snapshot = snapshot_json(row_with({{"z", 1}, {"commit_state", "committed"}}));
  EXPECT_EQ(qel_base::json::write_compact(snapshot),
            R"({"commit_state":"committed","profile":{"api_key_alias":"qel::key","created_at":"2026-03-05T14:07:09Z",)"
            R"("extra":{"commit_state":"committed","z":1},"id":1,"tenant_id":"acme",)"
            R"("updated_at":"2026-03-05T14:07:10.250Z","ws_endpoint":"wss://svc"}})");
}

// The order matters. Three elements without a usable id come first and must be stepped over, then
// "  Buh " stands before "buh" so that the first match can be told from the second by the "second"
// member.
const json kExtra = {{"infobases",
                      {"not an entry",
                       {{"id", 7}},
                       {{"name", "no id"}},
                       {{"id", "  Buh "}, {"infobase_admin_user", " admin "}, {"infobase_password_alias", "1c::buh"}},
                       {{"id", "buh"}, {"second", true}},
                       {{"id", "ZUP"}}}}};

struct ProfileSnapshotFindCase {
  const char* name;
  json extra;
  const char* id;
  std::optional<std::string> stored_id;  // none: not found
};

class FindInfobase : public ::testing::TestWithParam<ProfileSnapshotFindCase> {};

TEST_P(FindInfobase, MatchesTrimmedIdsIgnoringAsciiCase) {
  const ProfileSnapshotFindCase& c = GetParam();
  const json* entry = find_infobase(c.extra, c.id);
  // Both functions get the same input because they must agree. infobase_id_of returns the stored
  // spelling trimmed, so "BUH" gives "Buh" and not the text asked for.
  EXPECT_EQ(infobase_id_of(c.extra, c.id), c.stored_id);
  if (!c.stored_id) {
    EXPECT_EQ(entry, nullptr);
    return;
  }
  ASSERT_NE(entry, nullptr);
  // The entry is returned as stored, with its spaces, so the id has to be trimmed before it can be
  // compared.
  EXPECT_EQ(qel_base::unicode::trim((*entry)["id"].get<std::string>()), *c.stored_id);
  // The first match wins: "buh" is shadowed by "  Buh ".
  EXPECT_FALSE(entry->contains("second"));
}

// An empty id finds nothing, although kExtra holds an entry with a numeric id and one with none.
// find_entry_by_id differs here: it reads such ids as "" and would return the first. As there, the
// given id is not trimmed, so " BUH" misses. An infobases member that is an object, or an extra
// that is an array, counts as having no entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindInfobase,
    ::testing::Values(ProfileSnapshotFindCase{"SpacesAndCase", kExtra, "BUH", "Buh"}, ProfileSnapshotFindCase{"Exact", kExtra, "ZUP", "ZUP"},
                      ProfileSnapshotFindCase{"GivenIdIsNotTrimmed", kExtra, " BUH", std::nullopt},
                      ProfileSnapshotFindCase{"Unknown", kExtra, "trade", std::nullopt},
                      ProfileSnapshotFindCase{"EmptyIdFindsNoEntryWithoutTextId", kExtra, "", std::nullopt},
                      ProfileSnapshotFindCase{"NonAsciiCaseIsExact", {{"infobases", {{{"id", "Бух"}}}}}, "бух", std::nullopt},
                      ProfileSnapshotFindCase{"InfobasesNotAnArray", {{"infobases", {{"id", "buh"}}}}, "buh", std::nullopt},
                      ProfileSnapshotFindCase{"ExtraNotAnObject", json::array({kExtra}), "buh", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProfileSnapshotAdminCase {
  const char* name;
  json entry;
  std::optional<InfobaseAdmin> admin;
};

class Admin : public ::testing::TestWithParam<ProfileSnapshotAdminCase> {};

TEST_P(Admin, BothTextsOrNothing) {
  const ProfileSnapshotAdminCase& c = GetParam();
  EXPECT_EQ(infobase_admin(c.entry), c.admin);

  // The target starts with a user but no alias, so a copy of only one of the two texts would show
  // up in the comparison.
  json target = {{"infobase_admin_user", "old"}, {"other", 1}};
  copy_infobase_admin(target, c.entry);
  if (c.admin) {
    EXPECT_EQ(target, json({{"infobase_admin_user", c.admin->user},
                            {"infobase_password_alias", c.admin->password_alias},
                            {"other", 1}}));
  } else {
    // Without a complete pair the old user stays; the copy does not clear what the target had.
    EXPECT_EQ(target, json({{"infobase_admin_user", "old"}, {"other", 1}}));
  }
}

// User and alias count only as a pair of texts that are not blank after trimming: "\t1c::buh "
// becomes "1c::buh", while a user of three spaces or an alias of 5 voids the whole pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, Admin,
    ::testing::Values(
        ProfileSnapshotAdminCase{"Trimmed",
                  {{"infobase_admin_user", " admin "}, {"infobase_password_alias", "\t1c::buh "}},
                  InfobaseAdmin{"admin", "1c::buh"}},
        ProfileSnapshotAdminCase{"BlankUser", {{"infobase_admin_user", "   "}, {"infobase_password_alias", "1c::buh"}}, std::nullopt},
        ProfileSnapshotAdminCase{"NoAlias", {{"infobase_admin_user", "admin"}}, std::nullopt},
        ProfileSnapshotAdminCase{"AliasNotText", {{"infobase_admin_user", "admin"}, {"infobase_password_alias", 5}}, std::nullopt},
        ProfileSnapshotAdminCase{"NotAnObject", json::array({"admin", "1c::buh"}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting a key on a JSON array would throw, so a target of the wrong type has to be left alone.
TEST(CopyInfobaseAdmin, TargetThatIsNotAnObjectStaysAsItIs) {
  json target = json::array();
  copy_infobase_admin(target, {{"infobase_admin_user", "a"}, {"infobase_password_alias", "b"}});
  EXPECT_EQ(target, json::array());
}

TEST(PutText, SetsOnlyAGivenText) {
  json target = {{"host", "old"}};
  // No value means "leave as it is", not "remove": the old host survives the call.
  put_text(target, "host", std::nullopt);
  EXPECT_EQ(target, json({{"host", "old"}}));
  put_text(target, "host", "new");
  put_text(target, "port", "1541");
  EXPECT_EQ(target, json({{"host", "new"}, {"port", "1541"}}));
}

struct BaselineCase {
  const char* name;
  json extra;
  std::optional<BaselinePeriod> period;
  json extra_after;
};

class ReportBaseline : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(ReportBaseline, OneEntryPerInfobase) {
  json extra = GetParam().extra;
  // The object is changed in place, and the id "Buh" is the spelling the new entry must carry.
  set_report_baseline(extra, "Buh", GetParam().period);
  EXPECT_EQ(extra, GetParam().extra_after);
}

const json kPeriod = {{"from", 100}, {"to", 200}};

// All keys that equal the id after trimming and ASCII case folding are dropped before the new one
// is written, so "buh" and " BUH " become a single "Buh" while "zup" stays. Without a period the
// entries are only dropped. A report_baselines that is not an object is replaced, and so is an
// extra that is null or an array: [1] with no period still ends as an object with empty
// report_baselines.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportBaseline,
    ::testing::Values(
        BaselineCase{
            "ReplacesEverySpelling",
            {{"env_name", "prod"}, {"report_baselines", {{"buh", kPeriod}, {" BUH ", kPeriod}, {"zup", kPeriod}}}},
            BaselinePeriod{10, 20},
            {{"env_name", "prod"}, {"report_baselines", {{"Buh", {{"from", 10}, {"to", 20}}}, {"zup", kPeriod}}}}},
        BaselineCase{"ClearsAndKeepsOthers",
                     {{"report_baselines", {{"BUH", kPeriod}, {"zup", kPeriod}}}},
                     std::nullopt,
                     {{"report_baselines", {{"zup", kPeriod}}}}},
        BaselineCase{"BaselinesNotAnObject",
                     {{"report_baselines", "junk"}},
                     BaselinePeriod{-5, 5},
                     {{"report_baselines", {{"Buh", {{"from", -5}, {"to", 5}}}}}}},
        BaselineCase{
            "NullExtra", nullptr, BaselinePeriod{1, 2}, {{"report_baselines", {{"Buh", {{"from", 1}, {"to", 2}}}}}}},
        BaselineCase{"ArrayExtra", json::array({1}), std::nullopt, {{"report_baselines", json::object()}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_core::profile_mcp
