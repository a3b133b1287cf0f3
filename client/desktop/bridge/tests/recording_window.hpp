// The window as the tests see it: every event the bridge emits, in order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel_desktop/bridge/window_events.hpp"

namespace qel_desktop::bridge::testing {

class RecordingWindow final : public WindowEventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(std::string("window closed"));
    events_.emplace_back(std::string(event), std::move(payload_json));
    changed_.notify_all();
    return {};
  }

  // The payload texts of one event name.
  std::vector<std::string> texts(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }

  bool fail = false;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace qel_desktop::bridge::testing
