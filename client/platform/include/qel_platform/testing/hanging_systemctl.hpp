// A `systemctl` that hangs, and a clock that lets a test reach a deadline
// without waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qel_platform/clock.hpp"

namespace qel_platform::testing {

// A step later at every reading, so a deadline comes after a few readings
// whatever the machine's speed.
class SteppingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{later()}; }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::time_point{later()}; }

 private:
  std::chrono::milliseconds later() const { return std::chrono::milliseconds{50} * ++readings_; }
  mutable std::atomic<int> readings_{0};
};

// Hangs on its first call and answers every later one with a running
// service; found first along PATH while this lives.
class HangingSystemctl {
 public:
  explicit HangingSystemctl(const std::filesystem::path& dir) {
    const auto path = dir / "systemctl";
    const auto hung = (dir / "hung").string();
    std::ofstream(path) << "#!/bin/sh\n"
                        << "if [ -e '" << hung << "' ]; then printf 'LoadState=loaded\\nActiveState=active\\n'; exit 0; fi\n"
                        << ": > '" << hung << "'\n"
                        << "sleep 600\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    if (const char* path_now = std::getenv("PATH")) saved_path_ = path_now;
    ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  HangingSystemctl(const HangingSystemctl&) = delete;
  HangingSystemctl& operator=(const HangingSystemctl&) = delete;
  ~HangingSystemctl() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_path_;
};

}  // namespace qel_platform::testing
