// Status, clear, compaction request and move of the technological-log
// index through their handlers, on real files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/techlog_index/rig.hpp"
#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_platform/exclusive_file.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::ElementsAre;
using qel_observability::Level;
constexpr std::int64_t kIndexCommandsNow = 1704067200;  // the fake clock's start, 00:00 UTC

// The rig supplies the harness, the temporary folder, the recording service and the volume answer,
// which the tests change through its members. Handlers run against real files, so a test can check
// both the reply and what is left on disk.
class IndexCommands : public ::testing::Test, public IndexRig {
 protected:
  // The spaces round the path are deliberate: commands must trim it before use, and a refused move
  // must leave the stored text exactly as it was.
  IndexCommands() { h.put_profile({{"index_db_path", " " + index().string() + " "}}); }
  // Only names the file; neither the folder nor the index exists until a test writes it.
  Path index() const { return dir.path() / "old" / "techlog.duckdb"; }
  Path side(const Path& path, std::string_view suffix) const { return qel_platform::index_files::side_path(path, suffix); }
};

TEST_F(IndexCommands, StatusWithoutAProfileIsRefusedWithEveryMemberNull) {
  h.exec("DELETE FROM profile");
  const Value reply = send("qel/profile.techlog_index_status", nullptr);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["code"], "no_profile");
  for (const auto& [key, value] : reply.items()) {
    if (key != "ok" && key != "code" && key != "detail") {
      EXPECT_TRUE(value.is_null()) << key;
    }
  }
  // Even a refusal carries the full set of 16 members, so a member added to the status reply has
  // to be counted here.
  EXPECT_EQ(reply.size(), 16U);
}

TEST_F(IndexCommands, StatusReportsSizesMarksAndTheBuiltInWindow) {
  write_index(index(), std::string(100, 'x'));
  write_text(side(index(), ".wal"), std::string(50, 'w'));
  // The oldest hour lies 36 hours back, which gives the depth of 36 / 24 = 1.5 days expected
  // below.
  qel_exec_history::ops_history::StoredReport stored{{.used_bytes = 80, .oldest_hour = kIndexCommandsNow - 36 * 3600, .max_bytes = 1000}, kIndexCommandsNow - 60, kIndexCommandsNow - 60};
  ASSERT_TRUE(qel_exec_history::ops_history::index_report::save(metrics->store, stored));
  // A leading plus sign is accepted in the stored time; the text "12a" further down is not a
  // number and is reported as null.
  set_meta("techlog.index.cleared_at", "+1703980800");
  ASSERT_TRUE(qel_exec_history::ops_history::compact_request::request(metrics->store, kIndexCommandsNow - 10));
  const Value reply = send("qel/profile.techlog_index_status", Value::object());
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["path"], index().string());
  // 12 bytes of header written by write_index, 100 of content and 50 of journal: the size covers
  // the working file as well as the index.
  EXPECT_EQ(reply["file_bytes"], 12 + 100 + 50);
  EXPECT_EQ(reply["used_bytes"], 80);
  EXPECT_EQ(reply["depth_days"], 1.5);
  EXPECT_EQ(reply["measured_at"], kIndexCommandsNow - 60);
  EXPECT_EQ(reply["volume_free_bytes"], 500'000'000'000);
  // The test puts neither this depth nor the heavy window into the profile, so the values expected
  // here are the ones used when nothing is set.
  EXPECT_EQ(reply["techlog_history_depth_days"], 30);
  EXPECT_EQ(reply["cleared_at"], 1703980800);
  EXPECT_EQ(reply["compaction"]["state"], "requested");
  EXPECT_EQ(reply["compaction"]["at"], kIndexCommandsNow - 10);
  EXPECT_EQ(reply["heavy_window"], (Value{{"mode", "hours"}, {"start", "01:00"}, {"end", "06:00"}}));
  // Free space is asked once, for the folder that holds the index and not for the file.
  EXPECT_THAT(asked_volumes, ElementsAre(index().parent_path()));

  set_meta("techlog.index.cleared_at", "12a");
  // This report has times but no figures. With the index folder gone too, status must not pass
  // those times on as a measurement.
  ASSERT_TRUE(qel_exec_history::ops_history::index_report::save(metrics->store, {{}, kIndexCommandsNow, kIndexCommandsNow}));
  std::filesystem::remove_all(index().parent_path());
  const Value empty = send("qel/profile.techlog_index_status", Value::object());
  EXPECT_EQ(empty["file_bytes"], 0);
  EXPECT_TRUE(empty["cleared_at"].is_null());
  EXPECT_TRUE(empty["measured_at"].is_null());
  EXPECT_TRUE(empty["depth_days"].is_null());
}

TEST_F(IndexCommands, CompactionRequestWaitsOnceAndExpiresAfterADay) {
  // Only an empty object or an empty array is a valid payload. Null is refused here, although
  // status accepts it.
  for (const Value& payload : {Value{{"x", 1}}, Value::array({1}), Value(nullptr), Value("x")}) {
    EXPECT_EQ(send("qel/profile.compact_techlog_index", payload)["code"], "invalid_request") << payload.dump();
  }
  EXPECT_EQ(send("qel/profile.compact_techlog_index", Value::object()),
            (Value{{"requested", true}, {"code", nullptr}, {"detail", nullptr}, {"requested_at", kIndexCommandsNow}}));
  // Exactly 86,400 seconds later the first request is still waiting: the answer is "already" and
  // keeps the original time, so asking again does not extend it. One second more and it has
  // expired, and a new request is stored with its own time.
  h.clock->advance(std::chrono::seconds(86'400));
  EXPECT_EQ(send("qel/profile.compact_techlog_index", Value::array()),
            (Value{{"requested", true}, {"code", "already"}, {"detail", "просьба уже принята и ждёт ближайшего круга"}, {"requested_at", kIndexCommandsNow}}));
  h.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(send("qel/profile.compact_techlog_index", Value::object())["requested_at"], kIndexCommandsNow + 86'401);
  context.metrics = nullptr;
  // The handlers are dropped after the context changes, so the next send cannot be answered by
  // ones that still have the store.
  handlers.reset();
  EXPECT_EQ(send("qel/profile.compact_techlog_index", Value::object())["code"], "no_store");
}

TEST_F(IndexCommands, ClearRemovesTheIndexAndItsWorkingFilesAndMovesTheReaders) {
  write_index(index());
  write_text(side(index(), ".wal"), "wal");
  write_text(side(index(), ".compact-done"), "");
  // The temporary folders are removed with their contents, and so is one with a further suffix
  // after .tmp; an unrelated file in the same folder must survive.
  std::filesystem::create_directories(side(index(), ".tmp") / "inner");
  std::filesystem::create_directories(side(index(), ".tmp.0a1b"));
  write_text(index().parent_path() / "other.txt", "kept");
  set_meta("ops.history.bookmark", "0");
  // 3599 seconds past midnight is 00:59:59, and the expected cleared_at is 00:00: the time is cut
  // down to the start of the hour. The bookmark gets the same value, so reading resumes from the
  // hour the clear is recorded for.
  h.clock->advance(std::chrono::seconds(3599));
  // The confirmation may also come as a one-element array instead of a named member.
  const Value reply = send("qel/profile.clear_techlog_index", Value::array({true}));
  EXPECT_EQ(reply, (Value{{"cleared", true}, {"code", nullptr}, {"detail", nullptr}, {"path", index().string()}, {"cleared_at", kIndexCommandsNow}}));
  for (const auto* suffix : {"", ".wal", ".compact-done", ".tmp", ".tmp.0a1b"}) EXPECT_FALSE(present(side(index(), suffix))) << suffix;
  EXPECT_TRUE(present(index().parent_path() / "other.txt"));
  // Clearing leaves a floor file next to the removed index, and it has to hold some text.
  EXPECT_FALSE(read_text(side(index(), ".floor")).empty());
  EXPECT_EQ(meta("techlog.index.cleared_at"), std::to_string(kIndexCommandsNow));
  EXPECT_EQ(meta("ops.history.bookmark"), std::to_string(kIndexCommandsNow));
  // The service is stopped before files are touched and resumed afterwards, in that order.
  EXPECT_THAT(service->calls, ElementsAre("stop 600", "resume true"));
  // Nothing left to remove: the clear still goes through.
  EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["cleared"], true);
}

TEST_F(IndexCommands, ClearRefusalsTouchNothing) {
  write_index(index());
  struct Case {
    Value payload;
    std::string code;
  };
  // An explicit false has a code of its own. A missing member, a text instead of a boolean and an
  // extra member all count as a malformed request.
  for (const auto& c : std::vector<Case>{{Value{{"confirm", false}}, "not_confirmed"},
                                         {Value::object(), "invalid_request"},
                                         {Value{{"confirm", "yes"}}, "invalid_request"},
                                         {Value{{"confirm", true}, {"more", 1}}, "invalid_request"}}) {
    const Value reply = send("qel/profile.clear_techlog_index", c.payload);
    EXPECT_EQ(reply["code"], c.code) << c.payload.dump();
    EXPECT_TRUE(reply["path"].is_null());
  }
  service->refusal = techlog_index::CommandRefusal{"busy", "идёт обновление программы — попробуйте позже"};
  EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["detail"], "идёт обновление программы — попробуйте позже");
  // The one call belongs to the last request, so the malformed ones never reached the service.
  // There is no resume either: a stop that was refused leaves nothing to withdraw.
  EXPECT_THAT(service->calls, ElementsAre("stop 600"));
  EXPECT_TRUE(present(index()));
  EXPECT_FALSE(meta("techlog.index.cleared_at"));
}

TEST_F(IndexCommands, ClearOfAHeldJournalIsBusyAndPutsTheMarkAndFloorBack) {
  write_index(index());
  write_text(side(index(), ".wal"), "wal");
  // An earlier mark is set so that the test can tell restoring the old value from merely deleting
  // the new one.
  set_meta("techlog.index.cleared_at", "100");
  // Only the journal is held, not the index. The clear must find that out before it removes
  // anything, or the index would be gone and its journal left behind.
  auto holder = qel_platform::files::ExclusiveFile::open(side(index(), ".wal"));
  ASSERT_TRUE(holder);
  const Value reply = send("qel/profile.clear_techlog_index", Value{{"confirm", true}});
  EXPECT_EQ(reply["code"], "busy");
  EXPECT_EQ(reply["detail"], "файл индекса занят другим процессом — попробуйте через минуту");
  // The wait is made of 60 sleeps through the rig's pacing, so the test does not spend real time
  // on it.
  EXPECT_EQ(sleeps, 60);
  EXPECT_TRUE(present(index()));
  EXPECT_TRUE(present(side(index(), ".wal")));
  // There was no floor file before the clear, so putting things back means removing the one it
  // wrote.
  EXPECT_FALSE(present(side(index(), ".floor")));
  EXPECT_EQ(meta("techlog.index.cleared_at"), "100");
  EXPECT_TRUE(h.logs->contains(Level::Warn, "qel::ipc", "techlog index: file still held by another process"));
  // The service is resumed after a failed clear too; otherwise it would stay stopped because of a
  // file held by someone else.
  EXPECT_THAT(service->calls, ElementsAre("stop 600", "resume true"));
}

TEST_F(IndexCommands, ClearAndMoveRefuseAPathThatIsNotAnIndex) {
  std::filesystem::create_directories(index().parent_path());
  // The name is right but the content is not an index, so the content has to be checked before
  // anything is deleted.
  write_text(index(), "my thesis");
  EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["code"], "not_an_index");
  // This file is never created, so here the refusal cannot come from content: the configured path
  // itself is not accepted.
  h.put_profile({{"index_db_path", (dir.path() / "notes.txt").string()}});
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", (dir.path() / "new").string()}})["code"], "not_an_index");
  EXPECT_EQ(read_text(index()), "my thesis");
  // Both refusals come before the stop, so a wrong path does not interrupt the service.
  EXPECT_TRUE(service->calls.empty());
}

TEST_F(IndexCommands, MoveCopiesPointsTheProfileDeletesTheOldAndWatchesHoldingThePermit) {
  write_index(index(), "the rows");
  write_text(side(index(), ".wal"), "journal");
  write_text(side(index(), ".floor"), "2024-01-01T00:00:00");
  const Path folder = dir.path() / "new" / "place";
  std::filesystem::create_directories(folder);
  // A leftover temporary copy from a move that was killed must not block the next one, unlike a
  // real index file in the target folder.
  write_text(folder / "techlog.duckdb.moving", "left by a killed move");
  // The folder is trimmed, and an unknown member is ignored here, while clear refuses one.
  const Value reply = send("qel/profile.move_techlog_index", Value{{"path", " " + folder.string() + " "}, {"other", 1}});
  const Path moved = folder / "techlog.duckdb";
  EXPECT_EQ(reply, (Value{{"updated", true}, {"code", nullptr}, {"detail", nullptr}, {"path", moved.string()}}));
  // The text before "the rows" is the header written by write_index, so the whole file was copied
  // and not only its content.
  EXPECT_EQ(read_text(moved), "12345678DUCKthe rows");
  EXPECT_EQ(read_text(side(moved, ".wal")), "journal");
  // The floor and the journal travel with the index; without the journal, rows not yet written
  // into the main file would be lost.
  EXPECT_EQ(read_text(side(moved, ".floor")), "2024-01-01T00:00:00");
  EXPECT_FALSE(present(side(moved, ".moving")));
  for (const auto* suffix : {"", ".wal", ".floor"}) EXPECT_FALSE(present(side(index(), suffix))) << suffix;
  // The profile must name the new place before the old files go, otherwise an interruption between
  // the steps would leave it pointing at nothing.
  EXPECT_EQ(extra()["index_db_path"], moved.string());
  EXPECT_FALSE(extra().contains("index_move"));
  EXPECT_THAT(service->calls, ElementsAre("stop 600", "resume true"));

  // A reader started with the old path recreates it; the watch removes it
  // and keeps both commands out until it ends.
  write_index(index(), "");
  // The permit stays with the watch after the move has already answered, so the refusal comes
  // although the first command has returned. The path is given here as a one-element array.
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value::array({(dir.path() / "third").string()}))["detail"],
            "перенос индекса уже идёт — дождитесь его конца");
  EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["detail"], "идёт перенос или очистка индекса — дождитесь конца");
  // The watch waits on the fake timer: advancing it makes the wait due, and poll lets the waiting
  // coroutine run.
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  EXPECT_FALSE(present(index()));
  EXPECT_TRUE(h.logs->contains(Level::Warn, "qel::ipc", "techlog index: file recreated at the old place after the move, removed"));
  // The answer is again about the confirmation and no longer about a move in progress, which shows
  // that the permit has been released.
  EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", false}})["code"], "not_confirmed");
  // A trailing slash does not make it another folder: the index already lies there, so the move is
  // reported as done.
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", folder.string() + "/"}})["updated"], true);
}

TEST_F(IndexCommands, TheWatchLeavesAForeignFileInTheOldPlace) {
  write_index(index());
  ASSERT_EQ(send("qel/profile.move_techlog_index", Value{{"path", (dir.path() / "b").string()}})["updated"], true);
  // The old path now holds text without an index header. The watch removes only a recreated index,
  // so it must check the content and not just the name.
  write_text(index(), "someone's notes");
  h.timer->advance(std::chrono::seconds(20));
  h.poll();
  EXPECT_EQ(read_text(index()), "someone's notes");
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", (dir.path() / "b").string()}})["updated"], true);
}

TEST_F(IndexCommands, MoveRefusals) {
  write_index(index(), std::string(1000, 'x'));
  const Path folder = dir.path() / "target";
  // The place it already lies in: nothing else is done.
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", index().parent_path().string()}})["updated"], true);
  // A move to the same folder changes nothing, so it neither stops the service nor asks about free
  // space.
  EXPECT_TRUE(service->calls.empty());
  EXPECT_TRUE(asked_volumes.empty());

  for (const Value& payload : {Value{{"path", 1}}, Value::object(), Value::array(), Value("x")}) {
    EXPECT_EQ(send("qel/profile.move_techlog_index", payload)["code"], "invalid_request") << payload.dump();
  }
  // 268,435,456 bytes are about 0.27 GB. Free space is shown rounded down as 0.2 and the need,
  // which is larger, as 0.3, so the message does not show two equal numbers for a refusal.
  volume = techlog_index::VolumeSpace{268'435'456, 1'000'000'000'000};
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", folder.string()}}),
            (Value{{"updated", false}, {"code", "no_space"}, {"detail", "на томе выбранной папки свободно 0.2 ГБ, а нужно не меньше 0.3 ГБ"}, {"path", nullptr}}));
  // When the free space cannot be learned, the move is refused and does not assume there is
  // enough.
  volume.reset();
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", folder.string()}})["code"], "space_unknown");
  volume = techlog_index::VolumeSpace{500'000'000'000, 900'000'000'000};
  std::filesystem::create_directories(folder);
  // A floor file alone is enough to refuse the folder: it would otherwise be overwritten or be
  // taken as the floor of the moved index.
  write_text(folder / "techlog.duckdb.floor", "another index's floor");
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", folder.string()}})["detail"],
            "в выбранной папке уже есть файл " + (folder / "techlog.duckdb.floor").string());
  // Only the last attempt got as far as stopping the service. The space refusals come before the
  // stop, the file in the target is found after it, and the service is then resumed.
  EXPECT_THAT(service->calls, ElementsAre("stop 600", "resume true"));
  EXPECT_TRUE(present(index()));
  // The stored path keeps its surrounding spaces, so a refused move does not rewrite the profile
  // even with an equivalent value.
  EXPECT_EQ(extra()["index_db_path"], " " + index().string() + " ");
  EXPECT_FALSE(present(folder / "techlog.duckdb"));
}

TEST_F(IndexCommands, AForeignStopRequestKeepsTheFilesAlone) {
  // Replaces the recording fake with the control that keeps its stop request in the store. Its
  // task runner does nothing and reports success, so no real service is touched.
  context.service = techlog_index::store_service_control(metrics, {.pacing = pacing(), .run_task = [] { return std::expected<void, std::string>{}; }}, {});
  write_index(index());
  set_meta("service_stop_until", std::to_string(kIndexCommandsNow + 30));
  EXPECT_EQ(send("qel/profile.move_techlog_index", Value{{"path", (dir.path() / "x").string()}})["detail"],
            "идёт обновление программы — попробуйте позже");
  // The refused move must neither shorten, extend nor withdraw a request it did not make.
  EXPECT_EQ(meta("service_stop_until"), std::to_string(kIndexCommandsNow + 30));
  // The request was valid for 30 seconds, so after 31 it no longer holds and the clear goes ahead.
  // The clear then leaves no stop request behind.
  h.clock->advance(std::chrono::seconds(31));
  ASSERT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["cleared"], true);
  EXPECT_FALSE(meta("service_stop_until"));
}

// The busy answer names what holds the service; a request the program's
// own move left when it was killed is withdrawn and keeps nothing away.
TEST_F(IndexCommands, AStopRequestInForceNamesItsHolderAndOneOfAKilledMoveIsWithdrawn) {
  context.service = techlog_index::store_service_control(metrics, {.pacing = pacing(), .run_task = [] { return std::expected<void, std::string>{}; }}, {});
  write_index(index());
  // The identity of the running test process stands for a holder that is still alive, so requests
  // carrying it must be respected.
  const std::string self = qel_platform::process::current_process_identity();
  struct Case {
    std::optional<std::string> by;
    const char* detail;
  };
  // The word before the identity selects the message. A request without a holder is answered as a
  // program update.
  for (const Case& c : {Case{"move " + self, "идёт перенос индекса — попробуйте позже"},
                        Case{"clear " + self, "идёт очистка индекса — попробуйте позже"},
                        Case{"update " + self, "идёт обновление программы — попробуйте позже"},
                        Case{std::nullopt, "идёт обновление программы — попробуйте позже"}}) {
    set_meta("service_stop_until", std::to_string(kIndexCommandsNow + 30));
    if (c.by) set_meta("service_stop_by", *c.by);
    EXPECT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["detail"], c.detail);
    // A refusal leaves the time of the holder's request unchanged.
    EXPECT_EQ(meta("service_stop_until"), std::to_string(kIndexCommandsNow + 30));
    (void)metrics->store.meta_delete("service_stop_by");
  }
  // The stop time is still 30 seconds ahead, since the clock has not moved. The request therefore
  // gives way only because its holder is no longer running, and both marks must be gone after the
  // clear.
  set_meta("service_stop_by", "move 4194305-1");
  ASSERT_EQ(send("qel/profile.clear_techlog_index", Value{{"confirm", true}})["cleared"], true);
  EXPECT_FALSE(meta("service_stop_until"));
  EXPECT_FALSE(meta("service_stop_by"));
}

}  // namespace
}  // namespace qel_executor::testing
