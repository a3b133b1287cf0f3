// The disk guard's status: the volume state read from the metrics store and
// the exact reply of qel/disk_guard.status.
#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/disk_guard.hpp"
#include "commands/harness.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

namespace fs = std::filesystem;
namespace ms = qel_metrics_store;
using namespace commands::disk_guard;
using commands::outcomes::DiskReliefState;
using DiskLevel = commands::disk_records::Level;

// state() passes this constant while status() reads h.clock, so both see the same moment only as
// long as a test doesn't advance the clock.
constexpr std::int64_t kDiskGuardStatusNow = 1704067200;  // the fake clock's start
// kMark repeats this key as text inside its JSON; the two must change together, or the mark stops
// matching the volume.
constexpr const char* kDiskGuardStatusKey = "disk.1c_D.free";

// Builds the details of a guard moment, with the members the tests vary as parameters. The two
// freed sizes differ on purpose: the reply's freed_bytes must be 4096, the disk figure, and not
// 10, the database one.
Value details(std::string state, std::string outcome, std::optional<std::int64_t> change_id, std::string key = kDiskGuardStatusKey) {
  Value d{{"state", state}, {"outcome", outcome}, {"key", key}, {"path", "D:\\logs"},
          {"free_mb", 812.5}, {"alarm_mb", 5120}, {"hours_to_empty", nullptr},
          {"own_store", {{"same_volume", true}, {"shrink", {{"db_freed_bytes", 10}, {"disk_freed_bytes", 4096}, {"checkpoint_complete", true}}}, {"error", nullptr}}},
          {"usage", {{"mountpoint", "D:\\"}, {"paths", Value::array({Value{{"what", "techlog"}, {"path", "D:\\logs"}, {"size_bytes", 7}}})}, {"error", nullptr}}},
          {"message", "Место кончается"}};
  // Without a change the member is written as null, not left out.
  d["change_id"] = change_id ? Value(*change_id) : Value(nullptr);
  d["detail"] = nullptr;
  return d;
}

class DiskGuardStatus : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the folder and the clock are ready when the
  // store opens.
  DiskGuardStatus() {
    auto store = ms::MetricsStore::open(dir_.path() / "metrics.sqlite", {}, h.clock);
    EXPECT_TRUE(store.has_value());
    slot = std::make_shared<qel_executor::collector::update::SharedStore>(std::move(*store));
  }
  ~DiskGuardStatus() override {
    slot.reset();
  }

  ms::MetricsStore& store() { return slot->store; }
  void meta(const std::string& key, const std::string& value) { ASSERT_TRUE(store().meta_set(key, value)); }
  // A volume takes two entries: the first names the current key, the second, stored under that
  // key, describes it. Calling this with another key moves the current volume and leaves the old
  // description in place.
  void target(const std::string& key = kDiskGuardStatusKey) {
    meta("techlog.disk.current", key);
    meta("techlog.disk.target." + key, R"({"path":"D:\\logs","mountpoint":"D:\\","total_mb":102400})");
  }
  void point(double free_mb, std::int64_t ts, const std::string& key = kDiskGuardStatusKey) {
    auto id = ms::ensure_series(store(), key, "МБ", "collector");
    ASSERT_TRUE(id);
    const ms::Point p{*id, ts, free_mb};
    ASSERT_TRUE(ms::write_points(store(), std::span(&p, 1), ts));
  }
  // The details go in as JSON text, as the reading side has to parse them. Any Value is accepted,
  // so a test can also store details that don't have the expected shape.
  void moment(std::int64_t ts, const Value& d, std::string title = "Том техжурнала: место кончается") {
    const ms::Moment m{"disk_guard", "error", "service", ts, std::move(title), d.dump(), std::nullopt};
    ASSERT_TRUE(ms::moments::write_moments(store(), std::span(&m, 1)));
  }
  // Reads the volume directly, without the request or the client database; change_id stands in for
  // the latest setup change. A failed read is recorded and an empty state returned, so the test
  // can go on.
  VolumeState state(std::optional<std::int64_t> change_id = std::nullopt) {
    auto read = volume_state(store(), change_id, kDiskGuardStatusNow);
    EXPECT_TRUE(read.has_value());
    return read ? *read : VolumeState{};
  }
  // h.run returns the finished outcome, so the handler has ended before the local deps goes away.
  IpcOutcome status(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) {
    const StatusDeps deps{slot, std::move(db), commands::Stamp{h.clock, h.random}};
    return h.run(handle_status(deps, h.request("qel/disk_guard.status", Value::object())));
  }

  // Goes last, once the store in it is closed.
  qel_platform::testing::TempDir dir_{"qel-dg-status-"};
  Harness h;
  std::shared_ptr<qel_executor::collector::update::SharedStore> slot;
};

TEST_F(DiskGuardStatus, WithoutAStoreTheReplyIsEmptyAndNoSetupChangeIsRead) {
  slot.reset();
  const auto outcome = status(nullptr);  // a read of the client database would dereference null
  const Envelope& reply = reply_of(outcome);
  EXPECT_EQ(reply.type, "qel/disk_guard.status.result");
  // Comparing the dumped text pins that moment and volume are present as null and not missing. The
  // keys are in alphabetical order because that is how the JSON library writes them.
  EXPECT_EQ(reply.payload.dump(), R"({"can_enable":false,"moment":null,"state":"none","volume":null})");
}

TEST_F(DiskGuardStatus, TheWholeReply) {
  target();
  point(30000, kDiskGuardStatusNow - 60);
  moment(kDiskGuardStatusNow - 600, details("switched_off", "reverted", 3));
  const auto outcome = status(h.db);
  // The times follow from the calls above: 1704067200 - 60 = 1704067140 for the measurement and
  // 1704067200 - 600 = 1704066600 for the moment. 30000 MB is above both norms, hence "ok".
  // Numbers are compared by value, so 5120 and 5120.0 count as equal here.
  const Value expected = Value::parse(R"({
    "can_enable": true, "state": "freed",
    "volume": {"key": "disk.1c_D.free", "path": "D:\\logs", "mountpoint": "D:\\", "total_mb": 102400.0,
               "free_mb": 30000.0, "measured_at": 1704067140, "warn_mb": 20480.0, "alarm_mb": 5120.0, "level": "ok"},
    "moment": {"id": "1", "ts": 1704066600, "title": "Том техжурнала: место кончается", "state": "switched_off",
               "outcome": "reverted", "change_id": 3, "detail": null, "free_mb": 812.5, "alarm_mb": 5120.0,
               "hours_to_empty": null,
               "own_store": {"same_volume": true, "freed_bytes": 4096, "error": null},
               "usage": {"mountpoint": "D:\\", "paths": [{"what": "techlog", "path": "D:\\logs", "size_bytes": 7}], "error": null},
               "message": "Место кончается"}})");
  EXPECT_EQ(reply_of(outcome).payload, expected);
  const auto logged = h.logs->find(qel_observability::Level::Info, "qel::ipc", "disk_guard.status");
  ASSERT_TRUE(logged);
  // The log carries the state as "Freed", the reply as "freed"; the two spellings are checked
  // separately.
  EXPECT_EQ(logged->field_text("state"), "Freed");
  EXPECT_EQ(logged->field_text("can_enable"), "true");
}

TEST_F(DiskGuardStatus, NotFiniteNumbersAreNull) {
  meta("techlog.disk.current", kDiskGuardStatusKey);
  VolumeState s;
  // The state is built by hand because JSON text in the store can't express NaN. The check is on
  // the payload before it is dumped, so the null has to come from status_payload and not from the
  // JSON writer.
  s.target = GuardedVolume{.key = kDiskGuardStatusKey, .total_mb = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(status_payload(s)["volume"]["total_mb"], nullptr);
}

TEST_F(DiskGuardStatus, AStoreFailureFailsTheRequest) {
  target();
  // Only the moments table goes; the volume's entries remain readable, so the failure comes from
  // reading the moments.
  ASSERT_EQ(sqlite3_exec(store().connection(), "DROP TABLE moments", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto outcome = status(h.db);
  const auto& error = error_of(outcome);
  EXPECT_EQ(error.kind(), qel_exec_proto::IpcError::Kind::HandlerFailed);
  EXPECT_EQ(error.type(), "qel/disk_guard.status");
  EXPECT_TRUE(h.logs->contains(qel_observability::Level::Warn, "qel::ipc", "disk_guard.status: metrics store failure"));
}

TEST_F(DiskGuardStatus, UnreadableSetupChangesLeaveTheChangeOut) {
  target();
  point(30000, kDiskGuardStatusNow - 60);
  moment(kDiskGuardStatusNow - 600, details("switched_off", "reverted", 3));
  // Unlike a failure of the metrics store, this one must not fail the request. The change is
  // treated as unknown, so nothing contradicts the moment's change 3 and the episode stays
  // "freed".
  h.exec("DROP TABLE setup_changes");
  const auto outcome = status(h.db);
  EXPECT_EQ(reply_of(outcome).payload["state"], "freed");
  EXPECT_TRUE(h.logs->contains(qel_observability::Level::Warn, "qel::ipc", "disk_guard.status: setup changes unreadable"));
}

TEST_F(DiskGuardStatus, TheLatestTechlogChangeHidesAnOlderSwitchOff) {
  target();
  point(30000, kDiskGuardStatusNow - 60);
  moment(kDiskGuardStatusNow - 600, details("switched_off", "reverted", 1));
  h.exec("INSERT INTO setup_changes (step_id, target, undo_args, applied_at, reverted_at) VALUES ('techlog', '', '{}', 'x', 'y')");
  // The moment belongs to change 1, the reverted row. This newer change has not been reverted, so
  // the old switch-off no longer describes the present state and must not be offered for enabling
  // again.
  h.exec("INSERT INTO setup_changes (step_id, target, undo_args, applied_at) VALUES ('techlog', '', '{}', 'y')");
  EXPECT_EQ(reply_of(status(h.db)).payload["state"], "none");
}

TEST_F(DiskGuardStatus, NoCurrentVolume) {
  const auto s = state();
  EXPECT_FALSE(s.target);
  EXPECT_EQ(s.episode, DiskReliefState::None);
  EXPECT_FALSE(s.can_enable);
}

TEST_F(DiskGuardStatus, LevelByAgeAndNorm) {
  struct Case {
    double free_mb;
    std::int64_t age;
    DiskLevel level;
  };
  // All limits are inclusive. A point 900 seconds old still counts and one of 901 doesn't; 20480
  // MB is already Warn and 5120 MB already Alarm, while 5121 MB is still Warn.
  for (const Case& c : {Case{30000, 900, DiskLevel::Ok}, Case{30000, 901, DiskLevel::NoData}, Case{20480, 10, DiskLevel::Warn},
                        Case{5120, 10, DiskLevel::Alarm}, Case{5121, 10, DiskLevel::Warn}}) {
    target();
    point(c.free_mb, kDiskGuardStatusNow - c.age);
    EXPECT_EQ(state().target->level, c.level) << c.free_mb << " " << c.age;
    // Without this the next case could read an older case's point: the 900-second one is newer
    // than the 901-second one and would give Ok where NoData is expected.
    ASSERT_EQ(sqlite3_exec(store().connection(), "DELETE FROM points_raw", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  target("weird");
  // The point is fresh and 1 MB would be an alarm under the usual key. This key has no norms, so
  // the level is NoData however little space is left.
  point(1, kDiskGuardStatusNow - 10, "weird");
  const auto s = state();
  EXPECT_EQ(s.target->level, DiskLevel::NoData);
  EXPECT_FALSE(s.target->warn_mb);
}

struct EpisodeCase {
  // Becomes the suffix of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::vector<Value> moments;  // oldest first
  double free_mb;
  // The text stored as the handled mark; when empty, no mark is written at all.
  std::optional<std::string> mark;
  // The latest setup change. Empty means there is nothing to compare the moment's change with, so
  // the moment is accepted.
  std::optional<std::int64_t> change_id;
  DiskReliefState episode;
  bool can_enable;
  // An empty string means that no moment may be found, not that its state is blank.
  std::string moment_state;
};

class Episodes : public DiskGuardStatus, public ::testing::WithParamInterface<EpisodeCase> {};

TEST_P(Episodes, FoldedFromMomentMarkAndLevel) {
  const auto& c = GetParam();
  target();
  point(c.free_mb, kDiskGuardStatusNow - 60);
  std::int64_t ts = kDiskGuardStatusNow - 3000;
  // The time is raised before use, so the first moment lies at now - 2900 and the second at now -
  // 2800. The last one listed is therefore the newest.
  for (const auto& d : c.moments) moment(ts += 100, d);
  if (c.mark) meta("disk_guard.handled", *c.mark);
  const auto s = state(c.change_id);
  EXPECT_EQ(s.episode, c.episode);
  EXPECT_EQ(s.can_enable, c.can_enable);
  EXPECT_EQ(s.moment ? commands::disk_guard::status_payload(s)["moment"]["state"].get<std::string>() : "", c.moment_state);
}

// The fractional ts can't be read as a whole number, yet the mark still counts as one for this
// volume, since the key alone decides that.
const std::string kMark = R"({"key":"disk.1c_D.free","outcome":"reverted","ts":1.5})";

// A switch-off gives Freed at 30000 MB, but Low when a mark is present or the level is Alarm, as
// at 100 MB. A failed switch-off counts at 10000 MB, which lies between the norms 5120 and 20480,
// and gives None at 30000 MB. "not_ours" counts only together with a mark, and a later one doesn't
// displace the switch-off of the same change. Enabling is offered only for a switch-off that is
// Freed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Episodes,
    ::testing::Values(
        EpisodeCase{"freed_after_switch_off", {details("switched_off", "reverted", 3)}, 30000, {}, {}, DiskReliefState::Freed, true, "switched_off"},
        EpisodeCase{"float_mark_still_matches", {details("switched_off", "reverted", 3)}, 30000, kMark, {}, DiskReliefState::Low, false, "switched_off"},
        EpisodeCase{"alarm_keeps_it_low", {details("switched_off", "reverted", 3)}, 100, {}, {}, DiskReliefState::Low, false, "switched_off"},
        EpisodeCase{"older_change_is_no_episode", {details("switched_off", "reverted", 3)}, 30000, {}, 4, DiskReliefState::None, false, "switched_off"},
        EpisodeCase{"switch_off_wins_over_later_not_ours",
                    {details("switched_off", "reverted", 3), details("not_ours", "changed_since_apply", 3)}, 30000, {}, 3,
                    DiskReliefState::Freed, true, "switched_off"},
        EpisodeCase{"other_volume_is_ignored", {details("switched_off", "reverted", 3, "disk.1c_E.free")}, 30000, {}, {},
                    DiskReliefState::None, false, ""},
        EpisodeCase{"unreadable_details_are_skipped", {details("switched_off", "reverted", 3), Value{{"state", "off"}}}, 30000, {}, {},
                    DiskReliefState::Freed, true, "switched_off"},
        EpisodeCase{"failed_still_low_counts", {details("switch_off_failed", "failed", {})}, 10000, {}, {}, DiskReliefState::Freed, false,
                    "switch_off_failed"},
        EpisodeCase{"failed_recovered_is_none", {details("switch_off_failed", "failed", {})}, 30000, {}, {}, DiskReliefState::None, false,
                    "switch_off_failed"},
        EpisodeCase{"not_ours_with_mark_counts", {details("not_ours", "nothing_ours", {})}, 100, kMark, {}, DiskReliefState::Low, false,
                    "not_ours"},
        EpisodeCase{"not_ours_without_mark", {details("not_ours", "nothing_ours", {})}, 100, {}, {}, DiskReliefState::None, false,
                    "not_ours"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DiskGuardStatus, OnlyTheTwentyNewestMomentsAreLookedAt) {
  target();
  point(30000, kDiskGuardStatusNow - 60);
  moment(kDiskGuardStatusNow - 5000, details("switched_off", "reverted", 3));
  // These twenty are newer and belong to another volume. The limit is applied before the volume is
  // compared, so they fill it and the one matching moment, the twenty-first, is never reached.
  for (int i = 0; i < 20; ++i) moment(kDiskGuardStatusNow - 4000 + i, details("switched_off", "reverted", 3, "disk.1c_E.free"));
  EXPECT_FALSE(state().moment);
}

// The two optionals mean different things: an empty outer one says there is no mark for this
// volume, an empty inner one says the mark is there but its ts is unusable. The number
// 18446744073709551615 is 2^64 - 1, too large for int64, and must give the latter instead of
// wrapping to -1.
TEST(DiskGuardMark, ParsedAgainstTheVolume) {
  using Mark = std::optional<std::optional<std::int64_t>>;
  struct Case {
    std::string text;
    Mark expected;
  };
  for (const Case& c : {Case{R"({"key":"k","ts":-5})", Mark(std::optional<std::int64_t>(-5))},
                        Case{R"({"key":"k","ts":1.5})", Mark(std::optional<std::int64_t>())},
                        Case{R"({"key":"k"})", Mark(std::optional<std::int64_t>())},
                        Case{R"({"key":"k","ts":18446744073709551615})", Mark(std::optional<std::int64_t>())},
                        Case{R"({"key":"other","ts":1})", Mark()}, Case{R"({"key":1})", Mark()}, Case{"[1]", Mark()},
                        Case{"not json", Mark()}}) {
    EXPECT_EQ(parse_handled_mark(c.text, "k"), c.expected) << c.text;
  }
}

TEST(DiskGuardEvent, ReadFromTheStoredRow) {
  // Has to exist before the first read, since the warnings are counted at the end.
  qel_observability::testing::ScopedCapture logs;
  ms::StoredMoment row{42, {"disk_guard", "error", "client", 7, "t", details("not_ours", "nothing_ours", -5).dump(), std::nullopt}};
  const auto event = event_from_moment(row);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->id, "42");
  // A negative id is passed on as it stands; only the type is checked, not the range.
  EXPECT_EQ(event->details.change_id, -5);
  row.moment.details.reset();
  EXPECT_FALSE(event_from_moment(row));
  Value fractional = details("not_ours", "nothing_ours", {});
  // Here a fraction makes the whole row unreadable; cutting it to 1 would tie the moment to some
  // other change. A mark with a fractional ts, by contrast, is still accepted.
  fractional["change_id"] = 1.5;
  row.moment.details = fractional.dump();
  EXPECT_FALSE(event_from_moment(row));
  const auto warned = logs->with_target("qel::ipc");
  // One warning for the missing details and one for the fractional id; the good row logs none. The
  // row's id in the warning is what lets the row be found in the store.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].message, "disk_guard.status: moment details unreadable");
  EXPECT_EQ(warned[0].field_text("id"), "42");
}

}  // namespace
}  // namespace qel_executor::testing
