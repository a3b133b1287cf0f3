// The phases that learn about the 1C server: the cluster (T1), its
// infobases with their details (T2) and the server's operating system (T3).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "qel_exec_launcher/autodetect/phases/common.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_launcher::autodetect::phases::server {

class ClusterPhase final : public AutodetectPhase {
 public:
  ClusterPhase(PhaseHandles handles, std::optional<std::string> rac_path)
      : handles_(std::move(handles)), rac_path_(std::move(rac_path)) {}
  PhaseId id() const override { return PhaseId::T1; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
  std::optional<std::string> rac_path_;
};

struct DetailLimits {
  // For all detail requests, counted from the start of the phase.
  std::chrono::nanoseconds budget = std::chrono::milliseconds(22'500);
  std::chrono::nanoseconds per_request = std::chrono::seconds(10);
  // Trimmed, lower-case ids asked after all others.
  std::set<std::string, std::less<>> ask_last;
};

class InfobasesPhase final : public AutodetectPhase {
 public:
  InfobasesPhase(PhaseHandles handles, std::optional<std::string> rac_path,
                 std::shared_ptr<qel_exec_proto::Timer> timer, DetailLimits limits)
      : handles_(std::move(handles)),
        rac_path_(std::move(rac_path)),
        timer_(std::move(timer)),
        limits_(std::move(limits)) {}
  PhaseId id() const override { return PhaseId::T2; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
  std::optional<std::string> rac_path_;
  std::shared_ptr<qel_exec_proto::Timer> timer_;
  DetailLimits limits_;
};

class OsPhase final : public AutodetectPhase {
 public:
  explicit OsPhase(PhaseHandles handles) : handles_(std::move(handles)) {}
  PhaseId id() const override { return PhaseId::T3; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
};

}  // namespace qel_exec_launcher::autodetect::phases::server
