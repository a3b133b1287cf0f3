/*
 * Holds background work while the server is busy and tells the caller when to stop. pause_or_stop
 * tests cancellation and the budget, lets wait_while_busy sample and sleep, then tests again,
 * because a pause may have used up the budget. The guard carries the state from one checkpoint to
 * the next: the last sample time, the pause count, the total pause and `stopped`, which nothing
 * here clears, so one long busy spell ends all later checks too.
 */
#include "tools/load_guard.hpp"

#include <limits>
#include <thread>

#include <fmt/format.h>

namespace qel_techlog_server::tools::index_techlog {

using namespace std::chrono_literals;

namespace {

class SystemGuardClock final : public GuardClock {
 public:
  Duration now() const override { return std::chrono::steady_clock::now() - made_; }
  void sleep(Duration duration) override { std::this_thread::sleep_for(duration); }

 private:
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
};

// Gives the first reason found: the processor, then the disks in sample order, busy time before
// queue. A value that was not measured is skipped.
std::optional<std::string> busy_reason(const LoadSample& sample, const LoadGuardConfig& config) {
  // A NaN compares false, so it counts as below the threshold.
  if (sample.cpu && *sample.cpu >= config.cpu_percent) {
    return fmt::format("cpu {:.0f}% >= {:.0f}%", *sample.cpu, config.cpu_percent);
  }
  for (const auto& disk : sample.disks) {
    if (disk.busy && *disk.busy >= config.disk_busy_percent) {
      return fmt::format("disk {}: busy {:.0f}% >= {:.0f}%", disk.name, *disk.busy, config.disk_busy_percent);
    }
    if (disk.queue && *disk.queue >= config.disk_queue) {
      return fmt::format("disk {}: queue {:.1f} >= {:.1f}", disk.name, *disk.queue, config.disk_queue);
    }
  }
  return std::nullopt;
}

// Pauses 1 to 10 are logged, then 50, 100, 150 and so on, which keeps a long busy round from
// flooding the log.
bool pause_is_logged(std::uint64_t n) { return n <= 10 || n % 50 == 0; }

bool budget_spent(const StopContext& context, const GuardClock& clock) {
  if (!context.prune_budget) return false;
  const auto since = clock.now() - context.round_start;
  // A start later than now counts as no time spent. A budget of zero is spent from the first
  // check, as 0 >= 0.
  return std::max(since, Duration{0}) >= *context.prune_budget;
}

}  // namespace

std::unique_ptr<GuardClock> system_guard_clock() { return std::make_unique<SystemGuardClock>(); }

std::uint64_t whole_ms(Duration duration) {
  // A negative duration gives 0 here; the cast below would turn it into a huge unsigned number.
  // Parts of a millisecond are cut, so 1.9 ms gives 1.
  if (duration <= Duration{0}) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

LoadGuard::LoadGuard(std::optional<LoadGuardConfig> config, std::optional<load_guard::LoadSampler> sampler,
                     std::shared_ptr<GuardClock> clock, indexer::Diagnostics diagnostics)
    : config_(config), sampler_(std::move(sampler)), clock_(std::move(clock)), diagnostics_(std::move(diagnostics)) {}

std::optional<std::string> LoadGuard::sample() {
  // Set before the early returns, so a sampler that fails is also asked again only after a full
  // check interval.
  last_sample = clock_->now();
  if (!config_ || !sampler_) return std::nullopt;
  auto collected = sampler_->collect();
  if (!collected) {
    // One warning per guard; later failures are silent and also count as not busy.
    if (!warned_) {
      warned_ = true;
      line(fmt::format("WARN server load not measured, work goes on without the load guard: {}", collected.error()));
    }
    return std::nullopt;
  }
  return busy_reason(*collected, *config_);
}

LoadGuard make_load_guard(std::optional<LoadGuardConfig> config, qel_platform::perf::PerfCounters& counters,
                          const std::vector<std::filesystem::path>& paths, std::shared_ptr<GuardClock> clock,
                          indexer::Diagnostics diagnostics) {
  if (!config) return LoadGuard(std::nullopt, std::nullopt, std::move(clock), std::move(diagnostics));
  LoadGuard guard(config, load_guard::open_query(counters, paths), std::move(clock), std::move(diagnostics));
  guard.sample();  // the baseline; its answer never pauses the round
  return guard;
}

void wait_while_busy(LoadGuard& guard, std::string_view stage, const CancelTest& cancelled) {
  if (!guard.config() || guard.stopped) return;
  const auto& config = *guard.config();
  auto& clock = guard.clock();
  // Checkpoints may come more often than samples: with an interval of 100 ms, a call 40 ms after
  // the last sample returns here and work goes on.
  if (std::max(clock.now() - guard.last_sample, Duration{0}) < config.check_every_ms) return;
  auto reason = guard.sample();
  if (!reason) return;

  const auto start = clock.now();
  // Unlogged pauses are counted too, so the number in the log is the true one.
  const auto n = ++guard.pauses;
  const bool logged = pause_is_logged(n);
  if (logged) {
    guard.line(fmt::format("the server is busy ({}); {} paused (pause {} of this round)", *reason, stage, n));
  }
  while (!cancelled()) {
    const auto busy_time = clock.now() - start;
    // With a `busy_stop_ms` of 0 this holds on the first pass, and the round stops without any
    // sleep.
    if (busy_time >= config.busy_stop_ms) {
      guard.stopped = true;
      guard.line(fmt::format(
          "the server is busy for {} ms in a row ({}); {} ends early, what is done is kept, the rest goes to the next "
          "rounds",
          whole_ms(busy_time), *reason, stage));
      break;
    }
    // Sleeps one interval or the time left to the stop limit, whichever is shorter: with a limit
    // of 1000 ms, 950 ms passed and an interval of 100 ms, it is 50 ms. The floor of 1 ms keeps a
    // tiny remainder from making the loop spin.
    clock.sleep(std::max<Duration>(std::min<Duration>(config.busy_stop_ms - busy_time, config.check_every_ms), 1ms));
    auto again = guard.sample();
    if (!again) break;
    reason = std::move(again);
  }
  const auto paused = clock.now() - start;
  // Added on every way out of the loop, whether the load fell, the round stopped or the token was
  // set.
  guard.total_pause += paused;
  if (logged && !guard.stopped) guard.line(fmt::format("{} goes on after {} ms of pause", stage, whole_ms(paused)));
}

StopCheck pause_or_stop(const StopContext& context, LoadGuard& guard, std::string_view stage) {
  const auto cancelled = [&] { return context.token != nullptr && context.token->is_set(); };
  if (cancelled() || budget_spent(context, guard.clock())) return StopCheck::stop;
  wait_while_busy(guard, stage, cancelled);
  if (guard.stopped || cancelled() || budget_spent(context, guard.clock())) return StopCheck::stop;
  return StopCheck::go_on;
}

Duration sleep_until(Duration duration, const CancelToken& token, GuardClock& clock) {
  const auto start = clock.now();
  while (true) {
    const auto elapsed = clock.now() - start;
    // Tested before the first sleep, so a zero duration or a token already set returns without
    // sleeping.
    if (elapsed >= duration || token.is_set()) return elapsed;
    clock.sleep(std::min<Duration>(duration - elapsed, 250ms));
  }
}

}  // namespace qel_techlog_server::tools::index_techlog
