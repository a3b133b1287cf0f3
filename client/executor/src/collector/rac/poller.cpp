/*
 * Polls a cluster by running rac and counting the records it prints. A poll goes from poll through
 * poll_steps and list to login_fallback, run_with_sibling and run_once, and each layer adds one
 * kind of recovery to the one below. The cluster id, the login mode and the rac path are kept
 * between calls, so what one run learns shapes the next command line. agent_version enters the
 * same chain at login_fallback and touches neither the failure streak nor the gate.
 */
#include <algorithm>
#include <array>

#include "collector/rac/text.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_launcher/autodetect/rac_location.hpp"
#include "qel_executor/collector/rac/rac.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::rac {
namespace {

namespace log = qel_observability;
namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "qel::collector::rac";

bool names_cluster(const std::vector<std::string>& args) {
  return std::ranges::any_of(args, [](const std::string& arg) { return arg.starts_with("--cluster="); });
}

// Only a run that ended with a nonzero code can count as a refused login; timeouts and start
// failures never do. The text is lowercased first because the match is on plain lowercase phrases,
// in Russian or English.
bool not_authenticated(const std::expected<std::string, RacError>& result) {
  if (result || result.error().kind != RacError::Kind::Exited) return false;
  const auto text = qel_base::unicode::to_lower(result.error().text);
  return text.find("не аутентифицирован") != std::string::npos || text.find("not authenticated") != std::string::npos;
}

// Separates a missing program from other start failures, such as denied permission, which must not
// trigger the search for a sibling version.
bool file_not_found(const RacError& error) {
  return error.kind == RacError::Kind::CouldNotStart &&
         (error.os_error == std::errc::no_such_file_or_directory || error.os_error == std::errc::not_a_directory);
}

// Counts records in which the key is present, even with an empty value.
std::uint64_t count_with(const std::vector<RacRecord>& records, std::string_view key) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(records, [&](const RacRecord& r) { return first_value(r, key).has_value(); }));
}

// A line of at least two dot-separated runs of ASCII digits.
bool is_version(std::string_view line) {
  std::size_t parts = 0;
  for (;;) {
    const auto dot = line.find('.');
    const auto part = line.substr(0, dot);
    // An empty part fails too, so "8..3" and "8.3." are refused. "8.3.24" passes with three parts,
    // while "8" stops at one and is no version.
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts >= 2;
    line.remove_prefix(dot + 1);
  }
}

std::optional<std::string> version_of(std::string_view out) {
  const auto text = utf8_lossy(out);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  for (;;) {
    const auto end = rest.find('\n');
    const auto line = qel_base::unicode::trim(rest.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // A bare version is accepted only as the sole non-blank line. Otherwise the output is read as
  // "key: value" records, and the first non-empty "version" value is taken without checking its
  // form.
  if (lines.size() == 1 && is_version(lines.front())) return std::string(lines.front());
  for (const auto& record : parse_records(out)) {
    for (const auto& [key, value] : record) {
      if (key == "version" && !value.empty()) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

RacPoller::RacPoller(const profile::ClusterPollConfig& config, std::chrono::nanoseconds time_limit, PollObserver gate,
                     std::shared_ptr<const qel_platform::Clock> clock)
    : rac_path_(config.rac_path),
      host_(config.host),
      cluster_login_(config.cluster_login),
      agent_login_(config.agent_login),
      port_(config.port),
      time_limit_(time_limit),
      gate_(std::move(gate)),
      clock_(std::move(clock)) {}

qel_platform::process::SpawnOptions RacPoller::command(const std::vector<std::string>& own_args) const {
  qel_platform::process::SpawnOptions options;
  options.program = rac_path_;
  // A bare program name has no parent path and asks for a search; a path with a directory does
  // not.
  options.search_path = !rac_path_.has_parent_path();
  options.stdin_mode = qel_platform::process::Stdio::Null;
  options.own_process_group = true;
  options.args.push_back(host_ + ":" + std::to_string(port_));
  options.args.insert(options.args.end(), own_args.begin(), own_args.end());
  // Agent commands get the agent login, and commands that carry --cluster= get the cluster login
  // unless the mode is WithoutLogin. "cluster list" matches neither branch and goes out with no
  // login.
  if (!own_args.empty() && own_args.front() == "agent" && agent_login_) {
    options.args.push_back("--agent-user=" + agent_login_->user);
    options.args.push_back("--agent-pwd=" + agent_login_->password);
  } else if (names_cluster(own_args) && login_mode_ != ClusterLoginMode::WithoutLogin && cluster_login_) {
    options.args.push_back("--cluster-user=" + cluster_login_->user);
    options.args.push_back("--cluster-pwd=" + cluster_login_->password);
  }
  return options;
}

std::expected<std::string, RacError> RacPoller::run_once(const std::vector<std::string>& own_args) {
  // The time limit covers one rac run, not a whole poll: a first poll makes at least three runs
  // when all goes well, each with its own limit.
  auto run = run_rac(command(own_args), time_limit_, *clock_);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->exit_code == 0) return std::move(run->out);
  // Both passwords are handed over for masking whichever command ran, because the error text
  // travels on into RacError and from there to the log.
  std::vector<std::string> secrets;
  if (cluster_login_) secrets.push_back(cluster_login_->password);
  if (agent_login_) secrets.push_back(agent_login_->password);
  return std::unexpected(RacError::exited(run->exit_code, scrub_error_output(run->err, secrets)));
}

// Retries once with another platform version when the program file is missing. Any other result,
// good or bad, goes back unchanged.
std::expected<std::string, RacError> RacPoller::run_with_sibling(const std::vector<std::string>& own_args) {
  auto result = run_once(own_args);
  if (result || !file_not_found(result.error())) return result;
  const auto configured = rac_path_;
  // Three steps up lead from the program to the directory that holds the versions:
  // /opt/p/8.3.1/bin/rac gives /opt/p. A bare name leaves the root empty and ends as Gone.
  const auto root = configured.parent_path().parent_path().parent_path();
  const auto name = configured.filename();
  std::error_code ec;
  if (root.empty() || name.empty() || !fs::is_directory(root, ec)) {
    return std::unexpected(RacError::gone(configured.string()));
  }
  const std::array roots{root};
  auto sibling = qel_exec_launcher::autodetect::newest_platform_bin(roots, name.string());
  if (!sibling) return std::unexpected(RacError::gone(configured.string()));
  log::info(kLogTarget, "configured rac is gone; using the newest sibling platform version",
            {{"was", configured.string()}, {"now", sibling->string()}});
  // The new path stays for later runs, so the search is not repeated while that file exists. If it
  // vanishes too, the next search starts from this path.
  rac_path_ = std::move(*sibling);
  return run_once(own_args);
}

// Handles a cluster that refuses the login. From ProfileLogin it tries once without a login and
// stays there if that works; if the cluster later refuses that as well, it returns to the login
// for good. Agent commands and polls without a cluster login get their first result back as it is.
std::expected<std::string, RacError> RacPoller::login_fallback(const std::vector<std::string>& own_args) {
  auto first = run_with_sibling(own_args);
  const bool agent = !own_args.empty() && own_args.front() == "agent";
  if (!not_authenticated(first) || agent || !names_cluster(own_args) || !cluster_login_) return first;
  if (login_mode_ == ClusterLoginMode::WithoutLogin) {
    log::info(kLogTarget, "cluster rejected polling without login; using the profile login again");
    // ProfileLoginAgain fails the mode check below, so the two modes cannot alternate on every
    // poll.
    login_mode_ = ClusterLoginMode::ProfileLoginAgain;
    return run_with_sibling(own_args);
  }
  if (login_mode_ != ClusterLoginMode::ProfileLogin || login_retry_tried_) return first;
  // Set before the run so that the attempt is spent whatever its outcome. The mode must also
  // change first, since command() reads it to build the arguments.
  login_retry_tried_ = true;
  login_mode_ = ClusterLoginMode::WithoutLogin;
  auto second = run_with_sibling(own_args);
  if (second) {
    log::warn(kLogTarget, "cluster has no administrators and rejects the profile login; polling without it");
    return second;
  }
  log::info(kLogTarget,
            "retry without cluster login failed too; keeping the profile login; no more retries until collector "
            "restart",
            {{"error", display_error(second.error())}});
  // Both modes send the login again, and login_retry_tried_ already rules out another attempt
  // without it.
  login_mode_ = not_authenticated(second) ? ClusterLoginMode::ProfileLoginAgain : ClusterLoginMode::ProfileLogin;
  // A timeout replaces the first error because poll() reports timeouts to the gate; returning the
  // refusal would hide it.
  if (second.error().kind == RacError::Kind::TimedOut) return second;
  return first;
}

std::expected<std::vector<RacRecord>, RacError> RacPoller::list(const std::vector<std::string>& own_args) {
  auto out = login_fallback(own_args);
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_records(*out);
}

std::expected<ClusterCounts, RacError> RacPoller::poll_steps() {
  // The id is looked up once and kept until a poll fails. The first record with a "cluster" field
  // wins, so further clusters in the list are not polled.
  if (!cluster_id_) {
    auto clusters = list({"cluster", "list"});
    if (!clusters) return std::unexpected(std::move(clusters.error()));
    for (const auto& record : *clusters) {
      if (const auto id = first_value(record, "cluster")) {
        cluster_id_ = std::string(*id);
        break;
      }
    }
    if (!cluster_id_) return std::unexpected(RacError::no_cluster());
  }
  const auto cluster = "--cluster=" + *cluster_id_;
  auto sessions = list({"session", "list", cluster, "--licenses"});
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  auto connections = list({"connection", "list", cluster});
  if (!connections) return std::unexpected(std::move(connections.error()));
  ClusterCounts counts;
  counts.sessions = count_with(*sessions, "session");
  counts.connections = count_with(*connections, "connection");
  for (const auto& record : *sessions) {
    // Unlike count_with, an empty value does not count here: a record with a blank license-type
    // adds no license.
    if (const auto license = first_value(record, "license-type"); license && !license->empty()) ++counts.licenses;
    if (const auto infobase = first_value(record, "infobase"); infobase && !infobase->empty()) {
      ++counts.sessions_by_infobase[std::string(*infobase)];
    }
  }
  return counts;
}

void RacPoller::note_failure(const RacError& error, std::chrono::milliseconds elapsed) {
  // Forgetting the id makes the next poll list the clusters again, in case the failure came from
  // an id that no longer holds.
  cluster_id_.reset();
  const auto text = display_error(error);
  streak_.record_failure(text);
  const bool start_failure = error.kind == RacError::Kind::CouldNotStart || error.kind == RacError::Kind::Gone;
  // Repeated start failures are quieter: three in a row log as Warn, Debug, Debug. A failure of
  // another kind or a success clears the flag, so the next start failure warns again. The level
  // must be chosen before the flag is updated.
  const auto level = start_failure && spawn_failure_reported_ ? log::Level::Debug : log::Level::Warn;
  spawn_failure_reported_ = start_failure;
  log::log(level, kLogTarget, "rac poll failed", {{"error", text}, {"duration_ms", elapsed.count()}});
}

std::expected<ClusterCounts, RacError> RacPoller::poll() {
  const auto start = clock_->steady_now();
  // Read before poll_steps, which may fill in the id itself.
  const bool id_known = cluster_id_.has_value();
  auto result = poll_steps();
  const auto now = clock_->steady_now();
  const auto elapsed = now - start;
  if (gate_) {
    // A successful poll that also had to look up the cluster is not reported, as its time includes
    // an extra run. A timeout is reported whether or not the id was known.
    if (result && id_known) gate_(elapsed, false, now);
    if (!result && result.error().kind == RacError::Kind::TimedOut) gate_(elapsed, true, now);
  }
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  if (!result) {
    note_failure(result.error(), elapsed_ms);
    return result;
  }
  spawn_failure_reported_ = false;
  streak_.record_success();
  log::debug(kLogTarget, "rac poll ok",
             {{"counts", log::DebugText{debug_text(*result)}}, {"duration_ms", elapsed_ms.count()}});
  return result;
}

// For agent commands login_fallback adds no login retry, but the sibling search still applies and
// may change the rac path for later polls.
std::expected<std::string, RacError> RacPoller::agent_version() {
  auto out = login_fallback({"agent", "version"});
  if (!out) return std::unexpected(std::move(out.error()));
  auto version = version_of(*out);
  if (!version) return std::unexpected(RacError::no_version());
  return std::move(*version);
}

}  // namespace qel_executor::collector::rac
