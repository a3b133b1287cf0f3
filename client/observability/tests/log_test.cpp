#include <gtest/gtest.h>

#include "qel_observability/log.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_observability {
namespace {

using testing::ScopedCapture;

TEST(Log, NothingIsEnabledWithoutSubscriber) {
  auto previous = replace_for_tests(nullptr);
  EXPECT_FALSE(enabled(Level::Error, "qel::t"));
  error("qel::t", "dropped");
  replace_for_tests(previous);
}

TEST(Log, FilterDecidesWhatReachesTheLayers) {
  ScopedCapture capture("warn,qel::mcp=debug");
  EXPECT_TRUE(enabled(Level::Debug, "qel::mcp"));
  EXPECT_FALSE(enabled(Level::Info, "qel::ipc"));
  EXPECT_FALSE(enabled(Level::Trace, "qel::mcp"));
  info("qel::ipc", "filtered");
  debug("qel::mcp", "kept", {{"n", 3}, {"ok", true}, {"who", "x"}, {"big", std::uint64_t{1} << 63}});
  warn("qel::ipc", "kept too");
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "kept");
  EXPECT_EQ(events[0].field_text("n"), "3");
  EXPECT_EQ(events[0].field_text("ok"), "true");
  EXPECT_EQ(events[0].field_text("who"), "x");
  EXPECT_EQ(events[0].field_text("big"), "9223372036854775808");
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::ipc", "kept too"));
}

TEST(Log, InstallKeepsAnExistingSubscriber) {
  ScopedCapture capture;
  auto other = std::make_shared<Subscriber>(*Filter::parse("trace"), std::vector<std::shared_ptr<Layer>>{});
  EXPECT_FALSE(install(other));
  info("qel::t", "still captured");
  EXPECT_EQ(capture->events().size(), 1u);
}

TEST(Log, CaptureRestoresThePreviousSubscriber) {
  ScopedCapture outer;
  {
    ScopedCapture inner;
    info("qel::t", "inner");
  }
  info("qel::t", "outer");
  ASSERT_EQ(outer->events().size(), 1u);
  EXPECT_EQ(outer->events()[0].message, "outer");
}

class LoggingLayer final : public Layer {
 public:
  void on_event(const Event&) override {
    ++calls;
    error("qel::t", "from inside a layer");
  }
  int calls = 0;
};

TEST(Log, LayerThatLogsDoesNotRecurse) {
  auto layer = std::make_shared<LoggingLayer>();
  auto previous = replace_for_tests(
      std::make_shared<Subscriber>(*Filter::parse("trace"), std::vector<std::shared_ptr<Layer>>{layer}));
  info("qel::t", "outer");
  replace_for_tests(previous);
  EXPECT_EQ(layer->calls, 1);
}

TEST(Log, LevelNames) {
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
}

}  // namespace
}  // namespace qel_observability
