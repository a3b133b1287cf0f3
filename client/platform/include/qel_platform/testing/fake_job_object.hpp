// Job objects that record what was asked of them and answer as told.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel_platform/job_object.hpp"

namespace qel_platform::testing {

// Jobs created here share their creator's mutex and record, so a pid assigned through a job shows
// up in the system's own list. The answers take effect at two moments: the cap, the disk error and
// the enforcement flag are copied into a job when it is created, while the assign error is read at
// each assignment. A later change of answers therefore reaches an existing job only through
// assign. Each job keeps the system alive with a shared pointer, so a shared_ptr must own the
// system before create is called.
class FakeJobSystem final : public jobs::JobSystem, public std::enable_shared_from_this<FakeJobSystem> {
 public:
  struct Answers {
    std::optional<jobs::Error> create_error;
    jobs::DiskCap disk_cap = jobs::DiskCap::Applied;  // for a creation with a disk cap
    bool enforces_caps = true;
    std::optional<jobs::Error> disk_error;
    std::optional<jobs::Error> assign_error;
  };

  void answer(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }

  std::expected<std::shared_ptr<jobs::JobObject>, jobs::Error> create(const jobs::Limits& limits) override {
    std::lock_guard lock(mutex_);
    // Recorded before the error check, so a refused creation is still listed.
    created_.push_back(limits);
    if (answers_.create_error) return std::unexpected(*answers_.create_error);
    // Zero bytes per second means no disk cap: the job then reports Off and no disk error,
    // whatever the answers hold.
    const bool capped = limits.disk_bytes_per_sec != 0;
    return std::make_shared<Job>(shared_from_this(), capped ? answers_.disk_cap : jobs::DiskCap::Off,
                                 capped ? answers_.disk_error : std::nullopt, answers_.enforces_caps);
  }

  void prepare_spawn(process::SpawnOptions&) const override {
    std::lock_guard lock(mutex_);
    ++prepared_;
  }

  std::vector<jobs::Limits> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<std::uint32_t> assigned() const {
    std::lock_guard lock(mutex_);
    return assigned_;
  }
  int prepared_spawns() const {
    std::lock_guard lock(mutex_);
    return prepared_;
  }

 private:
  class Job final : public jobs::JobObject {
   public:
    Job(std::shared_ptr<FakeJobSystem> system, jobs::DiskCap cap, std::optional<jobs::Error> error, bool enforces)
        : system_(std::move(system)), cap_(cap), error_(std::move(error)), enforces_(enforces) {}
    jobs::DiskCap disk_cap() const override { return cap_; }
    std::optional<jobs::Error> disk_error() const override { return error_; }
    bool enforces_caps() const override { return enforces_; }
    std::string effect() const override { return enforces_ ? "capped" : "lowest priorities"; }
    std::expected<void, jobs::Error> assign(std::uint32_t pid) override {
      std::lock_guard lock(system_->mutex_);
      // A refused pid is not recorded, unlike the limits of a refused creation.
      if (system_->answers_.assign_error) return std::unexpected(*system_->answers_.assign_error);
      system_->assigned_.push_back(pid);
      return {};
    }

   private:
    std::shared_ptr<FakeJobSystem> system_;
    jobs::DiskCap cap_;
    std::optional<jobs::Error> error_;
    bool enforces_;
  };

  mutable std::mutex mutex_;
  Answers answers_;
  std::vector<jobs::Limits> created_;
  std::vector<std::uint32_t> assigned_;
  mutable int prepared_ = 0;
};

}  // namespace qel_platform::testing
