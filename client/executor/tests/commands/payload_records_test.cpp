// The payload records of the index, setup-wizard and knowledge-base commands.
#include <gtest/gtest.h>

#include "qel_executor/commands/payload_records.hpp"

namespace qel_executor::commands::payload_records {
namespace {

using qel_base::json::Value;

// Strictness belongs to each record: PathRequest refuses a member it does not know, PageIdRequest
// ignores it, and EmptyRequest takes any member but still wants an object, not a text.
TEST(PayloadRecords, StrictAndLenientRecords) {
  EXPECT_EQ(decode<PathRequest>(Value{{"path", "D:\\logs"}})->path, "D:\\logs");
  EXPECT_FALSE(decode<PathRequest>(Value{{"path", "D:\\logs"}, {"other", 1}}).has_value());
  EXPECT_EQ(decode<PageIdRequest>(Value{{"page_id", "p1"}, {"other", 1}})->page_id, "p1");
  EXPECT_TRUE(decode<EmptyRequest>(Value{{"anything", 1}}).has_value());
  EXPECT_FALSE(decode<EmptyRequest>(Value("text")).has_value());
  // `confirm` has no default. Leaving it out is an error, while false decodes well, so a handler
  // must test the value and not just the decoding.
  EXPECT_FALSE(decode<ClearIndexRequest>(Value::object()).has_value());
  EXPECT_FALSE(decode<ClearIndexRequest>(Value{{"confirm", false}})->confirm);
  EXPECT_FALSE(decode<ChangeIdRequest>(Value{{"change_id", "12"}}).has_value());
  EXPECT_TRUE(decode<TogglePayload>(Value{{"page_id", "p"}, {"protected", true}})->protected_);
  // One null bound beside a number decodes here; pairing the bounds is not checked at this stage.
  EXPECT_EQ(decode<ReportBaselineRequest>(Value{{"infobase_id", "buh"}, {"from", nullptr}, {"to", 10}})->to, 10);
}

// A missing `params` becomes an empty object, whereas an explicit null is a type error, so the two
// must not be folded together.
TEST(PayloadRecords, ChangeParamsMayBeLeftOutButNotNull) {
  EXPECT_EQ(decode<ChangeRequest>(Value{{"step_id", "techlog"}})->params, Value::object());
  EXPECT_EQ(decode<ChangeRequest>(Value{{"step_id", "techlog"}, {"params", nullptr}}).error().message,
            "invalid type: null, expected a map");
  EXPECT_FALSE(decode<ChangeRequest>(Value{{"step_id", "techlog"}, {"params", 1}}).has_value());
  EXPECT_EQ(decode<ChangeRequest>(Value{{"step_id", "s"}, {"admin", {{"login", "a"}}}})->step_id, "s");
}

}  // namespace
}  // namespace qel_executor::commands::payload_records
