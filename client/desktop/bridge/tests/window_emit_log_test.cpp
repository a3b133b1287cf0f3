/*
 * Makes the window refuse three kinds of event and reads the log captured meanwhile: each refusal
 * leaves one record, in the order of the calls, and none of them stops the next emit.
 */
#include <gtest/gtest.h>

#include <qel_observability/testing/capture.hpp>

#include "qel_desktop/bridge/window_events.hpp"
#include "recording_window.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_observability::testing::ScopedCapture;

const qel_base::Uuid kWindowEmitLogTrace = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();

TEST(WindowEventsTest, FailedEmitsAreLoggedAndGoNoFurther) {
  ScopedCapture capture;
  testing::RecordingWindow window;
  window.fail = true;
  window_events::emit_ws_status(window, "connected");
  window_events::emit_wiki_lint_findings(window, Json::array());
  // The last argument is the text to log on failure, so the caller's wording comes back as the
  // record's message.
  window_events::emit_activity_pulse(window, {kWindowEmitLogTrace, "m", "t"}, Json::object(),
                                     "ws inbound: failed to emit activity pulse for tool_call");
  const auto events = capture.layer().events();
  // Stops the test on a wrong count, since the indexing below needs three records.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "failed to emit ws-status event");
  EXPECT_EQ(events[0].field_text("status"), "connected");
  EXPECT_EQ(events[1].target, "qel::wiki::lint_cron");
  EXPECT_EQ(events[2].message, "ws inbound: failed to emit activity pulse for tool_call");
  EXPECT_EQ(events[2].field_text("tool"), "t");
}

}  // namespace
}  // namespace qel_desktop::bridge
