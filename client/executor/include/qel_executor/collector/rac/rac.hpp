// Cluster polling through the platform's administration client rac: one
// bounded run per command, list output parsed into records, the login
// fallback for clusters without administrators and the switch to the newest
// platform version when the configured rac has vanished. Command lines are
// never logged; error output is cleaned of the passwords it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "qel_exec_core/failure_streak.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::rac {

struct RacError {
  enum class Kind : std::uint8_t { CouldNotStart, Gone, TimedOut, Exited, NoCluster, NoVersion };
  Kind kind = Kind::NoCluster;
  std::error_code os_error;  // CouldNotStart
  std::string path;          // Gone: the configured path
  std::uint64_t ms = 0;      // TimedOut
  int code = 0;              // Exited
  std::string text;          // Exited: the cleaned error output

  static RacError could_not_start(std::error_code error) { return {Kind::CouldNotStart, error, {}, 0, 0, {}}; }
  static RacError gone(std::string path) { return {Kind::Gone, {}, std::move(path), 0, 0, {}}; }
  static RacError timed_out(std::uint64_t ms) { return {Kind::TimedOut, {}, {}, ms, 0, {}}; }
  static RacError exited(int code, std::string text) { return {Kind::Exited, {}, {}, 0, code, std::move(text)}; }
  static RacError no_cluster() { return {Kind::NoCluster, {}, {}, 0, 0, {}}; }
  static RacError no_version() { return {Kind::NoVersion, {}, {}, 0, 0, {}}; }
};

// The message of the error, e.g. "rac exited with code 1: …".
std::string fmt_rac_error(const RacError& error);
// The message through the log masker: the `error` field of every event.
std::string display_error(const RacError& error);

enum class ClusterLoginMode : std::uint8_t { ProfileLogin, WithoutLogin, ProfileLoginAgain };

struct ClusterCounts {
  std::uint64_t sessions = 0;
  std::uint64_t connections = 0;
  std::uint64_t licenses = 0;
  std::map<std::string, std::uint64_t> sessions_by_infobase;
  friend bool operator==(const ClusterCounts&, const ClusterCounts&) = default;
};

// "ClusterCounts { sessions: 2, … }".
std::string debug_text(const ClusterCounts& counts);

// One record of list output: (key, value) pairs in output order.
using RacRecord = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair with the key.
std::optional<std::string_view> first_value(const RacRecord& record, std::string_view key);

// Records separated by blank lines, "key : value" lines; UTF-8, lossy.
std::vector<RacRecord> parse_records(std::string_view bytes);

// A child's error output: the bytes when they are valid UTF-8, else code
// page 866 for every byte from 0x80.
std::string decode_output(std::string_view bytes);

// The error text of a failed run: the secrets removed from the raw bytes in
// UTF-8 and code page 866, decoded, and every -pwd= / -pwdx= value hidden.
std::string scrub_error_output(std::string_view bytes, const std::vector<std::string>& secrets);

struct RacRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the command in a process group of its own and reads both pipes
// until it ends; the time limit, counted from the start, covers the reading,
// the waiting and the ending. At its end, timed out or not, the run kills
// what the child left behind (its group, and whatever else still holds its
// output open) and closes its pipe ends; a process that does not end when
// killed is named in a warning.
std::expected<RacRun, RacError> run_rac(const qel_platform::process::SpawnOptions& command,
                                        std::chrono::nanoseconds time_limit, const qel_platform::Clock& clock);

// Where a poll's duration goes: the shared cluster-busy gate's observe_poll
// (duration, timed out, now).
using PollObserver = std::function<void(std::chrono::nanoseconds, bool, std::chrono::steady_clock::time_point)>;

class RacPoller {
 public:
  RacPoller(const profile::ClusterPollConfig& config, std::chrono::nanoseconds time_limit, PollObserver gate,
            std::shared_ptr<const qel_platform::Clock> clock);

  std::expected<ClusterCounts, RacError> poll();
  // The platform version the cluster agent reports.
  std::expected<std::string, RacError> agent_version();
  // One command with the sibling rule and the login fallback; its output.
  std::expected<std::string, RacError> login_fallback(const std::vector<std::string>& own_args);

  const std::filesystem::path& rac_path() const { return rac_path_; }
  const std::optional<std::string>& cluster_id() const { return cluster_id_; }
  ClusterLoginMode login_mode() const { return login_mode_; }

 private:
  qel_platform::process::SpawnOptions command(const std::vector<std::string>& own_args) const;
  std::expected<std::string, RacError> run_once(const std::vector<std::string>& own_args);
  std::expected<std::string, RacError> run_with_sibling(const std::vector<std::string>& own_args);
  std::expected<std::vector<RacRecord>, RacError> list(const std::vector<std::string>& own_args);
  std::expected<ClusterCounts, RacError> poll_steps();
  void note_failure(const RacError& error, std::chrono::milliseconds elapsed);

  std::filesystem::path rac_path_;
  std::string host_;
  std::optional<profile::AdminLogin> cluster_login_;
  std::optional<profile::AdminLogin> agent_login_;
  std::uint16_t port_ = 1545;
  std::optional<std::string> cluster_id_;
  qel_exec_core::failure_streak::FailureStreak streak_{"collector.rac"};
  std::chrono::nanoseconds time_limit_;
  PollObserver gate_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  bool spawn_failure_reported_ = false;
  bool login_retry_tried_ = false;
  ClusterLoginMode login_mode_ = ClusterLoginMode::ProfileLogin;
};

}  // namespace qel_executor::collector::rac
