#include <array>
#include <limits>
#include <thread>

#include "qel_executor/collector/rac/rac.hpp"

namespace qel_executor::collector::rac {
namespace {

namespace process = qel_platform::process;

// Reads one pipe to its end; a read error ends the stream early.
void drain(process::PipeEnd& pipe, std::string& into) {
  std::array<char, 8192> buffer{};
  for (;;) {
    const auto got = pipe.read(buffer);
    if (!got || *got == 0) return;
    into.append(buffer.data(), *got);
  }
}

std::uint64_t whole_ms(std::chrono::nanoseconds limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

int exit_code_of(const process::ExitStatus& status) {
  // A child ended by a signal has no code; report it as a shell would.
  return status.code ? *status.code : 128 + status.signal.value_or(0);
}

}  // namespace

std::expected<RacRun, RacError> run_rac(const process::SpawnOptions& command, std::chrono::nanoseconds time_limit,
                                        const qel_platform::Clock& clock) {
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(RacError::could_not_start(child.error()));
  RacRun run;
  auto out_pipe = child->take_stdout();
  auto err_pipe = child->take_stderr();
  std::jthread out_reader([&] { drain(out_pipe, run.out); });
  std::jthread err_reader([&] { drain(err_pipe, run.err); });
  const auto join = [&] {
    out_reader.join();
    err_reader.join();
  };
  const auto deadline = clock.steady_now() + time_limit;
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      child->kill();
      (void)child->wait();
      join();
      return std::unexpected(RacError::could_not_start(status.error()));
    }
    if (*status) {
      join();
      run.exit_code = exit_code_of(**status);
      return run;
    }
    if (clock.steady_now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  child->kill();
  (void)child->wait();
  join();
  return std::unexpected(RacError::timed_out(whole_ms(time_limit)));
}

}  // namespace qel_executor::collector::rac
