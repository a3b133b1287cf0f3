// The profile row: read, write with read-back, setup marks, one key of extra.
#include "qel_exec_core/db/profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db_store_fixture.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::db::profile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// value() throws on a text that does not parse, so a mistyped time fails the test instead of
// passing as some default.
std::chrono::system_clock::time_point at(const char* text) { return qel_base::rfc3339::parse_time_point(text).value(); }

class ProfileStore : public testing::StoreTest {
 protected:
  // Writes a row with fixed texts, so that only extra varies. A function that returns a value
  // cannot use a fatal gtest assertion, hence the expectation and the empty row on failure.
  ProfileRow write(const json& extra) {
    auto row = upsert_profile(
        db(), clock_, {.tenant_id = "acme", .ws_endpoint = "wss://svc", .api_key_alias = "qel::key", .extra = extra});
    EXPECT_TRUE(row.has_value()) << (row ? "" : to_string(row.error()));
    return row.value_or(ProfileRow{});
  }

  // Reads the column past the code under test, so a wrong answer from the store cannot confirm
  // itself.
  json stored_extra() { return json::parse(scalar("SELECT extra_json FROM profile")); }
};

TEST_F(ProfileStore, EmptyTableHasNoProfile) {
  const auto row = load_profile(db());
  ASSERT_TRUE(row.has_value());
  // Two layers: the outer value says that the read worked, the inner one that a row exists. An
  // empty table is a success without a row.
  EXPECT_FALSE(row->has_value());
  // JSON null stands for "no profile"; a read that failed gives no value at all, as the broken
  // rows below show. Callers must keep the two apart.
  EXPECT_EQ(read_profile_or_none(db()), json(nullptr));
}

TEST_F(ProfileStore, UpsertStampsWholeSecondsAndKeepsCreatedAt) {
  // The fraction is there to be dropped: .123456 must vanish from the returned row as well as from
  // the stored text, or the two would disagree after a read-back.
  clock_.set(at("2026-03-05T14:07:09.123456Z"));
  const ProfileRow first = write({{"commit_state", "draft"}});
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.created_at, at("2026-03-05T14:07:09Z"));
  EXPECT_EQ(first.updated_at, first.created_at);
  EXPECT_EQ(scalar("SELECT created_at || '|' || updated_at FROM profile"),
            "2026-03-05 14:07:09+00:00|2026-03-05 14:07:09+00:00");

  clock_.advance(1s);
  const ProfileRow second = write({{"env_name", "prod"}});
  // The second write updates the same row: the creation time is carried over and only updated_at
  // moves by the second. Extra is replaced rather than merged, so commit_state from the first
  // write is gone.
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.updated_at, at("2026-03-05T14:07:10Z"));
  EXPECT_EQ(second.extra, json({{"env_name", "prod"}}));
  EXPECT_EQ(scalar("SELECT extra_json FROM profile"), R"({"env_name":"prod"})");
  EXPECT_EQ(scalar("SELECT count(*) FROM profile"), "1");
}

TEST_F(ProfileStore, ReadBackOfAVanishedRowIsABrokenInvariant) {
  // The trigger deletes the row within the insert itself, so the statement succeeds and the
  // read-back finds nothing. That must surface as an error and not as an empty row.
  exec("CREATE TRIGGER vanish AFTER INSERT ON profile BEGIN DELETE FROM profile; END;");
  const auto row = upsert_profile(db(), clock_, {.tenant_id = "t", .ws_endpoint = "w", .api_key_alias = "k"});
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(to_string(row.error()), "validation error: profile row must exist after upsert");
}

struct BrokenRowCase {
  const char* name;
  const char* extra_json;
  const char* created_at;
  const char* column;
};

// Deriving from TestWithParam here would bring in a second ::testing::Test base beside the one
// from ProfileStore, so only the parameter interface is added.
class BrokenRow : public ProfileStore, public ::testing::WithParamInterface<BrokenRowCase> {};

TEST_P(BrokenRow, FailsEveryRead) {
  const BrokenRowCase& c = GetParam();
  // Written by hand because upsert_profile would not store such values. They go in by column
  // position and between bare quotes, so a case must not contain a single quote.
  exec(std::string("INSERT INTO profile VALUES (1, 't', 'w', 'k', '") + c.extra_json + "', '" + c.created_at +
       "', '2026-01-01 00:00:00+00:00')");
  const auto row = load_profile(db());
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_THAT(to_string(row.error()), HasSubstr(c.column));

  qel_observability::testing::ScopedCapture capture;
  // No value means that the profile is unread, which differs from the JSON null of an empty table.
  // The error is not returned, so the warning is the only trace of it and has to name the column.
  EXPECT_EQ(read_profile_or_none(db()), std::nullopt);
  const auto warning = capture->find(qel_observability::Level::Warn, "qel::collector",
                                     "client profile read failed; profile treated as unread");
  ASSERT_TRUE(warning.has_value());
  EXPECT_THAT(warning->field_text("error").value_or(""), HasSubstr(c.column));

  // A merge must not take an unreadable row for a missing or empty profile, since writing on that
  // basis would destroy what is stored.
  const auto merged = merge_extra(db(), clock_, {{"techlog_path", "D:\\logs"}});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), ClientDbError::Kind::Sqlite);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenRow,
                         ::testing::Values(BrokenRowCase{"MalformedExtra", "{\"a\":", "2026-01-01 00:00:00+00:00",
                                                         "extra_json"},
                                           BrokenRowCase{"UnreadableTime", "{}", "yesterday", "created_at"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileStore, EveryReadTeachesTheLogMaskerTheProfileHosts) {
  // The process id makes a host name that is unlikely to be known to the masker already.
  const std::string host = "pg-profile-store-" + std::to_string(::getpid()) + ".corp.local";
  exec("INSERT INTO profile VALUES (1, 't', 'w', 'k', '{\"db_host\":\"" + host +
       "\"}', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00')");
  // The masker takes no profile argument and keeps what it has learned between calls. This first
  // check proves that the host was still unknown, so the change below can only come from the read.
  EXPECT_THAT(anonymizer::adapter_log_mask::mask_line("cannot reach " + host), HasSubstr(host));
  ASSERT_TRUE(load_profile(db()).has_value());
  EXPECT_THAT(anonymizer::adapter_log_mask::mask_line("cannot reach " + host), Not(HasSubstr(host)));
}

struct MergeCase {
  const char* name;
  json stored_extra;  // null: no profile row
  json patch;
  json previous;  // on success
  json extra_after;
  const char* refusal;  // the validation text when refused
};

class MergeExtra : public ProfileStore, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeExtra, MergesMarksIntoACommittedProfileOnly) {
  const MergeCase& c = GetParam();
  if (!c.stored_extra.is_null()) write(c.stored_extra);
  // Extra and the time are taken together, so a refused merge that only touched updated_at is
  // noticed too. The clock moves on before the call to make such a touch visible.
  const std::string before = scalar("SELECT extra_json || updated_at FROM profile");
  clock_.advance(5s);

  const auto merged = merge_extra(db(), clock_, c.patch);
  if (c.refusal != nullptr) {
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(to_string(merged.error()), std::string("validation error: ") + c.refusal);
    EXPECT_EQ(scalar("SELECT extra_json || updated_at FROM profile"), before);
    return;
  }
  ASSERT_TRUE(merged.has_value()) << to_string(merged.error());
  // The merge returns the values that the patched keys had before it, not the new extra.
  EXPECT_EQ(*merged, c.previous);
  EXPECT_EQ(stored_extra(), c.extra_after);
  // Five seconds after the start of the fixture's clock: a successful merge stamps the row.
  EXPECT_EQ(scalar("SELECT updated_at FROM profile"), "2024-01-01 00:00:05+00:00");
}

const json kCommitted = {{"commit_state", "committed"}, {"env_name", "prod"}};

// In a patch null removes a key, and in the result null means that the key was absent, so the
// result has the form of a patch that would put the old values back. An empty patch still stamps
// the row. Foreign keys refuse the whole patch, and the lowest one is named: of db_host and zz it
// is db_host, though techlog_path is allowed. The commit state is matched exactly, so "Committed"
// is refused as a draft, as is an extra that is an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeExtra,
    ::testing::Values(
        MergeCase{"SetsNewMarks",
                  kCommitted,
                  {{"techlog_path", "D:\\1c\\log"}, {"techlog_configured", true}},
                  {{"techlog_configured", nullptr}, {"techlog_path", nullptr}},
                  {{"commit_state", "committed"},
                   {"env_name", "prod"},
                   {"techlog_configured", true},
                   {"techlog_path", "D:\\1c\\log"}},
                  nullptr},
        MergeCase{"NullRemovesAMark",
                  {{"commit_state", "committed"}, {"techlog_path", "D:\\old"}},
                  {{"techlog_path", nullptr}},
                  {{"techlog_path", "D:\\old"}},
                  {{"commit_state", "committed"}},
                  nullptr},
        MergeCase{"EmptyPatchRewritesTheRow", kCommitted, json::object(), json::object(), kCommitted, nullptr},
        MergeCase{"CommitStateIsNotAMark",
                  kCommitted,
                  {{"commit_state", "draft"}},
                  {},
                  {},
                  "`commit_state` — не отметка «Настроить» в профиле"},
        MergeCase{"LowestForeignKeyIsNamed",
                  kCommitted,
                  {{"techlog_path", "x"}, {"db_host", "h"}, {"zz", 1}},
                  {},
                  {},
                  "`db_host` — не отметка «Настроить» в профиле"},
        MergeCase{
            "DraftIsRefused", {{"commit_state", "draft"}}, {{"onec_user", "u"}}, {}, {}, "профиль не зафиксирован"},
        MergeCase{"CommittedInCapitalsIsADraft",
                  {{"commit_state", "Committed"}},
                  {{"onec_user", "u"}},
                  {},
                  {},
                  "профиль не зафиксирован"},
        MergeCase{"NonObjectExtraIsADraft",
                  json::array({"committed"}),
                  {{"onec_user", "u"}},
                  {},
                  {},
                  "профиль не зафиксирован"},
        MergeCase{"NoProfile", nullptr, {{"onec_user", "u"}}, {}, {}, "профиля нет"}),
    [](const auto& info) { return std::string(info.param.name); });

// set_extra_key builds on the row it is given and does not read the stored one first. The result
// has a, b and c, "other" is lost and the tenant is "acme" again, so a caller needs a fresh row if
// others may have written.
TEST_F(ProfileStore, SetExtraKeyWritesTheCallersCopy) {
  const ProfileRow row = write({{"a", 1}, {"b", 2}});
  // Another writer changes the row; the caller's copy wins as a whole.
  exec("UPDATE profile SET extra_json = '{\"other\":true}', tenant_id = 'x'");

  auto set = set_extra_key(db(), clock_, row, "c", json(3));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->extra, json({{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(set->tenant_id, "acme");

  // Each call continues from the row that the previous one returned; passing the first row again
  // would lose "c". No value removes the key, and removing one that is absent succeeds with extra
  // unchanged.
  auto removed = set_extra_key(db(), clock_, *set, "a", std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(stored_extra(), json({{"b", 2}, {"c", 3}}));
  auto absent = set_extra_key(db(), clock_, *removed, "missing", std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->extra, removed->extra);
}

// An array cannot take a key, so its contents are given up: [1,2] becomes an object with just the
// new key.
TEST_F(ProfileStore, SetExtraKeyOnANonObjectExtraStartsEmpty) {
  const ProfileRow row = write(json::array({1, 2}));
  auto set = set_extra_key(db(), clock_, row, "techlog_dir", json("D:\\log"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(stored_extra(), json({{"techlog_dir", "D:\\log"}}));
}

// The result is extra alone, without the tenant or the other columns of the row.
TEST_F(ProfileStore, ReadProfileOrNoneGivesExtra) {
  write({{"db_host", "pg1"}});
  EXPECT_EQ(read_profile_or_none(db()), json({{"db_host", "pg1"}}));
}

}  // namespace
}  // namespace qel_exec_core::db::profile
