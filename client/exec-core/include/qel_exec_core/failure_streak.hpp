// One background job's failures in a row, so that a job that keeps failing
// for the same reason raises one alert, and one notice when it works again,
// instead of an alert per run. Owned and changed by the job's own task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qel_exec_core::failure_streak {

// The failure count at which the alert is logged.
inline constexpr std::uint32_t kAlertAt = 3;

struct KeepsFailing {
  std::uint32_t failures = kAlertAt;
  std::string cause;
  friend bool operator==(const KeepsFailing&, const KeepsFailing&) = default;
};

struct Resolved {
  std::uint32_t failures = 0;
  std::string cause;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

using StreakAlert = std::variant<KeepsFailing, Resolved>;

class FailureStreak {
 public:
  explicit FailureStreak(std::string job) : job_(std::move(job)) {}

  // After a failed run: masks and cuts the error's display text, keys it and
  // logs the alert when one is due.
  void record_failure(std::string_view error_text);
  // After a good run: logs the recovery when an alert was logged.
  void record_success();
  // The counting step of record_failure.
  std::optional<StreakAlert> note_failure(const std::string& cause);

  const std::string& job() const { return job_; }
  std::uint32_t count() const { return count_; }
  bool alerted() const { return alerted_; }

 private:
  std::optional<std::string> last_cause_;
  std::string job_;
  std::uint32_t count_ = 0;
  bool alerted_ = false;
};

// Logs an alert under `qel::alert`; the error text only for KeepsFailing.
void record_outcome(std::string_view job, const StreakAlert& alert, std::string_view error_text);

// The normalised cause of a failure text: single blanks, quoted details
// replaced by "…", lower case, at most 80 characters.
std::string cause_key(std::string_view text);

}  // namespace qel_exec_core::failure_streak
