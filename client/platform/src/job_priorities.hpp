// The Linux priority form of the job object, which the capped form builds on.
#pragma once

#include <string>

#include "qel_platform/job_object.hpp"

namespace qel_platform::jobs {

class ProcessLimits final : public JobObject {
 public:
  // `no_caps_reason`: why the capped form is not in force, for the effect.
  ProcessLimits(const Limits& limits, std::string no_caps_reason = {})
      : limits_(limits), no_caps_reason_(std::move(no_caps_reason)) {}

  DiskCap disk_cap() const override { return limits_.disk_bytes_per_sec == 0 ? DiskCap::Off : DiskCap::Applied; }
  std::optional<Error> disk_error() const override { return std::nullopt; }
  bool enforces_caps() const override { return false; }
  std::string effect() const override;
  std::expected<void, Error> assign(std::uint32_t pid) override;

 private:
  Limits limits_;
  std::string no_caps_reason_;
};

Error system_error(const char* call, int err);
// The user's systemd manager over the user's bus.
std::expected<std::shared_ptr<UnitManager>, Error> systemd_user_manager();
// A child to be placed later leads its own process group and dies with us.
void prepare_background_spawn(process::SpawnOptions& options);

}  // namespace qel_platform::jobs
