#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qel_executor/collector/rac/rac.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::rac {
namespace {

namespace log = qel_observability;
namespace process = qel_platform::process;
using std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::string_view kRunLogTarget = "qel::collector::rac";
// How often the loop asks whether the child has ended.
constexpr milliseconds kPollEvery{25};
// Once the child has ended, all it wrote sits in the pipes: a wait that
// brings nothing more means the rest is held open by something else.
constexpr milliseconds kQuietAfterEnd{100};
// How long the killed processes of a run get to be gone.
constexpr milliseconds kEndGrace{500};

std::uint64_t whole_ms(std::chrono::nanoseconds limit) {
  const auto ms = std::chrono::duration_cast<milliseconds>(limit).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

int exit_code_of(const process::ExitStatus& status) {
  // A child ended by a signal has no code; report it as a shell would.
  return status.code ? *status.code : 128 + status.signal.value_or(0);
}

milliseconds until(Instant deadline, const qel_platform::Clock& clock, milliseconds most) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - clock.steady_now());
  return std::clamp(left, milliseconds{0}, most);
}

// A read that fails ends both streams: what came so far is kept.
bool read_some(process::Child& child, process::Output& output, milliseconds wait) {
  const auto read = child.read_output_for(output, wait);
  if (!read) {
    child.close_output();
    return false;
  }
  return read->bytes > 0 && !read->ended;
}

std::string pid_list(const std::vector<std::uint32_t>& pids) { return fmt::format("{}", fmt::join(pids, ", ")); }

// Ends everything the run started and stops reading: the child's group, and
// what still holds its output open from outside the group.
std::expected<process::ExitStatus, std::error_code> end_run(process::Child& child, process::Output& output,
                                                             Instant deadline, const qel_platform::Clock& clock) {
  child.kill();  // before the child is reaped, so its group's id is still its own
  auto status = child.wait();
  while (clock.steady_now() < deadline && read_some(child, output, until(deadline, clock, kQuietAfterEnd))) {
  }
  const auto grace_end = clock.steady_now() + kEndGrace;
  auto left = child.left_running();
  while (!left.empty() && clock.steady_now() < grace_end) {
    // Each round again: one of them may have started another since the last look.
    child.kill_left_running();
    (void)child.read_output_for(output, until(grace_end, clock, kPollEvery));
    left = child.left_running();
  }
  child.close_output();
  if (!left.empty()) {
    log::warn(kRunLogTarget, "processes started by rac did not end when killed",
              {{"pid", static_cast<std::uint64_t>(child.id())}, {"left_running", pid_list(left)}});
  }
  return status;
}

}  // namespace

std::expected<RacRun, RacError> run_rac(const process::SpawnOptions& command, std::chrono::nanoseconds time_limit,
                                        const qel_platform::Clock& clock) {
  auto options = command;
  options.own_process_group = true;  // so that ending the run ends what it started
  const auto deadline = clock.steady_now() + std::chrono::ceil<milliseconds>(time_limit);
  auto child = process::Child::spawn(options);
  if (!child) return std::unexpected(RacError::could_not_start(child.error()));
  process::Output output;
  for (;;) {
    const auto ended = child->has_ended();
    if (!ended) {
      (void)end_run(*child, output, deadline, clock);
      return std::unexpected(RacError::could_not_start(ended.error()));
    }
    if (*ended) break;
    if (clock.steady_now() >= deadline) {
      (void)end_run(*child, output, deadline, clock);
      return std::unexpected(RacError::timed_out(whole_ms(time_limit)));
    }
    (void)read_some(*child, output, until(deadline, clock, kPollEvery));
  }
  const auto status = end_run(*child, output, deadline, clock);
  if (!status) return std::unexpected(RacError::could_not_start(status.error()));
  return RacRun{exit_code_of(*status), std::move(output.out), std::move(output.err)};
}

}  // namespace qel_executor::collector::rac
