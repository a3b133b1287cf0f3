#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qel_observability/log.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_observability {
namespace {

using testing::ScopedCapture;
using Names = std::vector<std::string>;

TEST(Span, EventsCarryTheEnteredSpansOutermostFirst) {
  ScopedCapture capture;
  {
    Span outer(Level::Info, "qel::t", "outer", {{"id", 7}});
    info("qel::t", "one");
    {
      Span inner(Level::Debug, "qel::t", "inner");
      info("qel::t", "two");
    }
    info("qel::t", "three");
  }
  info("qel::t", "four");
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].spans, (Names{"outer"}));
  EXPECT_EQ(events[1].spans, (Names{"outer", "inner"}));
  EXPECT_EQ(events[2].spans, (Names{"outer"}));
  EXPECT_EQ(events[3].spans, Names{});
}

TEST(Span, FilteredOutSpanIsNotRecorded) {
  ScopedCapture capture("info");
  Span outer(Level::Info, "qel::t", "kept");
  Span hidden(Level::Debug, "qel::t", "hidden");
  info("qel::t", "msg");
  EXPECT_EQ(capture->events().at(0).spans, (Names{"kept"}));
}

TEST(Span, EnteredGuardReentersAndMovedSpanStaysOpen) {
  ScopedCapture capture;
  std::optional<Span> held;
  {
    Span span(Level::Info, "qel::t", "task");
    held.emplace(std::move(span));
  }
  info("qel::t", "after move");
  std::thread([&] {
    info("qel::t", "other thread, not entered");
    Span::Entered entered(*held);
    info("qel::t", "other thread, entered");
  }).join();
  held.reset();
  info("qel::t", "closed");
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].spans, (Names{"task"}));
  EXPECT_EQ(events[1].spans, Names{});
  EXPECT_EQ(events[2].spans, (Names{"task"}));
  EXPECT_EQ(events[3].spans, Names{});
}

TEST(Span, EndingOnAnotherThreadLeavesThatThreadsStackAlone) {
  ScopedCapture capture;
  // Its own thread, so that the span it can no longer end dies with it.
  std::thread([&] {
    auto span = std::make_unique<Span>(Level::Info, "qel::t", "moved away");
    std::thread([&] {
      Span local(Level::Info, "qel::t", "local");
      span.reset();
      info("qel::t", "inside local");
    }).join();
    info("qel::t", "entering thread");
  }).join();
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].spans, (Names{"local"}));
  EXPECT_EQ(events[1].spans, (Names{"moved away"}));
}

}  // namespace
}  // namespace qel_observability
