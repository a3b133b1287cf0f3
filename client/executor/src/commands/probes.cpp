#include "commands/probes.hpp"

#include "qel_exec_launcher/autodetect/deadline.hpp"

namespace qel_executor::commands::probes {

namespace asio = boost::asio;

Probe make(const CommandContext& context, std::chrono::nanoseconds call_limit) {
  if (context.probes) return context.probes(call_limit);
  auto probe = std::make_shared<qel_exec_launcher::autodetect::mcp::LocalMcpProbe>(call_limit);
  probe->timer = context.launcher.timer;
  return probe;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::optional<ProbeResult>> within(qel_exec_proto::Timer& timer, std::chrono::nanoseconds limit, const Probe& probe,
                                                   ProbeRequest request) {
  const auto deadline = timer.now() + std::chrono::duration_cast<qel_exec_proto::Timer::TimePoint::duration>(limit);
  auto asking = probe->probe(std::move(request));
  co_return co_await qel_exec_launcher::autodetect::detail::within(timer, deadline, std::move(asking));
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::probes
