/*
 * Checks that resuming an infobase by its id removes the stored catch-up pause and the mark of a
 * finished backfill, and that a second call finds nothing left to remove.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"
#include "qel_exec_history/eventlog_history/resume.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;

TEST_F(EventlogTest, ResumeByInfobaseId) {
  // The id is stored with spaces and still matches "7". The keys are built from the name, so the
  // id serves only to find the entry.
  const Json infobases = qel_base::json::parse(R"([{"id":" 7 ","name":"Shop","eventlog_path":"/s"},
                                                   {"id":"","name":"Blank","eventlog_path":"/b"}])").value();
  set_meta("eventlog.history.Shop.catch_up_retry_at", "1709300000");
  set_meta("eventlog.history.Shop.backfill_done", "1");
  set_meta("eventlog.history.Blank.backfill_done", "1");
  // An entry with an empty id must not be matched by an empty or blank request, or Blank's mark
  // would be lost.
  for (const char* id : {"", "  ", "8"}) {
    EXPECT_EQ(resume(runner().store, infobases, id).value(), std::nullopt) << id;
  }
  EXPECT_EQ(resume(runner().store, infobases, "7").value(), (Resumed{true, true}));
  EXPECT_EQ(meta("eventlog.history.Shop.catch_up_retry_at"), std::nullopt);
  EXPECT_EQ(meta("eventlog.history.Shop.backfill_done"), std::nullopt);
  EXPECT_EQ(meta("eventlog.history.Blank.backfill_done"), "1");
  EXPECT_EQ(resume(runner().store, infobases, "7").value(), (Resumed{false, false}));
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
