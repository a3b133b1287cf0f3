// qel/eventlog_history.resume: a deferred catch-up and a finished backfill of
// the named infobase are resumed in the metrics store; nothing else is.
#include <gtest/gtest.h>

#include "commands/eventlog_history.hpp"
#include "commands/harness.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

using commands::eventlog_history::resume_handler;

// The request names an infobase by id (ib-7), while the store's keys carry its name (Shop). The
// profile written here is what links the two.
class EventlogHistoryResume : public ::testing::Test {
 protected:
  EventlogHistoryResume() {
    auto store = qel_metrics_store::MetricsStore::open(dir_.path() / "metrics.sqlite", {}, h.clock);
    EXPECT_TRUE(store.has_value());
    metrics = std::make_shared<collector::update::SharedStore>(std::move(*store));
    h.put_profile({{"commit_state", "committed"},
                   {"infobases", {{{"id", "ib-7"}, {"name", "Shop"}, {"eventlog_path", "/s"}}}}});
  }

  IpcOutcome resume(Value payload) {
    // The handler is built anew on each call from the current metrics pointer, so a test can reset
    // that pointer and see the answer without a store.
    const auto handler = resume_handler({metrics, h.db, commands::Stamp{h.clock, h.random}});
    return h.run(handler->handle(h.request("qel/eventlog_history.resume", std::move(payload))));
  }
  std::optional<std::string> meta(const std::string& key) { return *metrics->store.meta_get(key); }

  // Declared before metrics so that it is destroyed after it: the store lets go of its file before
  // the directory goes.
  qel_platform::testing::TempDir dir_;
  Harness h;
  std::shared_ptr<collector::update::SharedStore> metrics;
};

TEST_F(EventlogHistoryResume, ResumesTheNamedInfobaseOnly) {
  ASSERT_TRUE(metrics->store.meta_set("eventlog.history.Shop.catch_up_retry_at", "1709300000"));
  ASSERT_TRUE(metrics->store.meta_set("eventlog.history.Shop.backfill_done", "1"));
  // A blank id and an id the profile lacks are both answered with found false, not with an error.
  for (const char* id : {"  ", "ib-8"}) {
    const auto outcome = resume({{"infobase_id", id}});
    EXPECT_EQ(reply_of(outcome).payload.dump(), R"({"backfill":false,"catch_up":false,"found":false})") << id;
  }
  // Checked before the matching request, since that one removes the mark and would hide a wrong
  // removal by the two before it.
  EXPECT_EQ(meta("eventlog.history.Shop.backfill_done"), "1");
  // The spaces around the id are trimmed before the lookup.
  const auto outcome = resume({{"infobase_id", " ib-7 "}});
  const auto& done = reply_of(outcome);
  EXPECT_EQ(done.type, "qel/eventlog_history.resume.result");
  EXPECT_EQ(done.payload.dump(), R"({"backfill":true,"catch_up":true,"found":true})");
  EXPECT_EQ(meta("eventlog.history.Shop.catch_up_retry_at"), std::nullopt);
  EXPECT_EQ(meta("eventlog.history.Shop.backfill_done"), std::nullopt);
}

TEST_F(EventlogHistoryResume, RefusesAnUnknownMemberAndAnswersWithoutAStore) {
  // The id is a valid one, so the extra member alone causes the refusal.
  const auto refused = resume({{"infobase_id", "ib-7"}, {"force", true}});
  EXPECT_EQ(error_of(refused).code(), "QEL_E_INVALID_ARGS");
  metrics.reset();
  const auto without = resume({{"infobase_id", "ib-7"}});
  EXPECT_EQ(reply_of(without).payload.dump(), R"({"backfill":false,"catch_up":false,"found":false})");
}

}  // namespace
}  // namespace qel_executor::testing
