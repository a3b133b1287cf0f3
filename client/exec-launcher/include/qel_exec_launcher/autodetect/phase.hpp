// What the six phases of a detection job share: their ids and labels, the
// status and outcome of a phase, what a phase receives for a run, and the
// sink its reports go to.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/cancel_token.hpp"
#include "qel_exec_launcher/autodetect/failure.hpp"
#include "qel_exec_launcher/autodetect/run_input.hpp"
#include "qel_exec_launcher/autodetect/secrets.hpp"

namespace qel_exec_launcher::autodetect {

using Json = nlohmann::json;

enum class PhaseId : std::uint8_t { T1, T2, T3, T4, T5, T6 };

inline constexpr std::array<PhaseId, 6> kPhaseIds = {PhaseId::T1, PhaseId::T2, PhaseId::T3,
                                                     PhaseId::T4, PhaseId::T5, PhaseId::T6};

// "T1" … "T6": the only name of a phase in views and logs.
std::string_view label(PhaseId id);
// The phase that must have ended Ok before this one starts.
std::optional<PhaseId> prerequisite(PhaseId id);

enum class PhaseState : std::uint8_t { Pending, Running, Ok, Failed, Timeout, Skipped };

struct PhaseFailure {
  FailureCategory category = FailureCategory::Other;
  bool unreachable = false;
  std::optional<std::string> setting;
  friend bool operator==(const PhaseFailure&, const PhaseFailure&) = default;
};

class PhaseStatus {
 public:
  static PhaseStatus pending() { return PhaseStatus(PhaseState::Pending); }
  static PhaseStatus running() { return PhaseStatus(PhaseState::Running); }
  static PhaseStatus ok() { return PhaseStatus(PhaseState::Ok); }
  static PhaseStatus failed(PhaseFailure failure);
  static PhaseStatus timeout() { return PhaseStatus(PhaseState::Timeout); }
  static PhaseStatus skipped() { return PhaseStatus(PhaseState::Skipped); }
  // The probe's category and unreachable mark; its setting only when the
  // server itself answered.
  static PhaseStatus failed_from(const ProbeError& error);

  PhaseStatus() = default;
  PhaseState state() const { return state_; }
  bool is_ok() const { return state_ == PhaseState::Ok; }
  // Only for Failed.
  const PhaseFailure* failure() const { return state_ == PhaseState::Failed ? &failure_ : nullptr; }

  friend bool operator==(const PhaseStatus&, const PhaseStatus&) = default;

 private:
  explicit PhaseStatus(PhaseState state) : state_(state) {}
  PhaseState state_ = PhaseState::Pending;
  PhaseFailure failure_;
};

// {"state": "failed", "category": …, "unreachable": …, "setting": …} and the
// plain {"state": …} of the other states.
Json status_json(const PhaseStatus& status);
// "Ok", or `Failed { category: NetworkRefused, unreachable: true, setting: None }`.
std::string status_debug(const PhaseStatus& status);

// Found profile fields by name, in name order.
using Fields = std::map<std::string, Json, std::less<>>;

struct PhaseOutcome {
  PhaseId phase = PhaseId::T1;
  PhaseStatus status = PhaseStatus::skipped();
  Fields fields;
  std::vector<std::string> aliases;  // of the secrets the phase stored and reports
};

using Outcomes = std::map<PhaseId, PhaseOutcome>;

// What a phase receives for one run.
struct PhaseContext {
  std::shared_ptr<const RunInput> input;
  CancelToken cancel;  // cancelled at the phase's time limit and with the job
  Outcomes earlier;    // the phases that finished before this wave
  std::shared_ptr<SecretLedger> secrets;
};

class AutodetectPhase {
 public:
  virtual ~AutodetectPhase() = default;
  virtual PhaseId id() const = 0;
  // Failures are reported inside the outcome, never thrown.
  virtual boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const = 0;
};

using PhaseList = std::vector<std::shared_ptr<const AutodetectPhase>>;

class PhaseSink {
 public:
  virtual ~PhaseSink() = default;
  virtual void set_status(PhaseId id, PhaseStatus status) = 0;
  virtual void record(const PhaseOutcome& outcome) = 0;
};

}  // namespace qel_exec_launcher::autodetect
