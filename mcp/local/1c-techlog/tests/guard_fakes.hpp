// A guard clock that moves only by its sleeps and a sink for diagnostic lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/load_guard.hpp"

namespace qel_techlog_server::testing {

class FakeGuardClock final : public tools::index_techlog::GuardClock {
 public:
  // Each reading moves the clock by `tick`, as real work takes time.
  tools::index_techlog::Duration now() const override {
    const auto reading = now_;
    now_ += tick;
    return reading;
  }
  void sleep(tools::index_techlog::Duration duration) override {
    now_ += duration;
    sleeps.push_back(duration);
    if (on_sleep) on_sleep();
  }
  void advance(tools::index_techlog::Duration duration) { now_ += duration; }

  std::vector<tools::index_techlog::Duration> sleeps;
  std::function<void()> on_sleep;
  tools::index_techlog::Duration tick{0};

 private:
  mutable tools::index_techlog::Duration now_{0};
};

struct LineSink {
  std::vector<std::string> lines;
  indexer::Diagnostics sink() {
    return [this](std::string_view text) { lines.emplace_back(text); };
  }
};

}  // namespace qel_techlog_server::testing
