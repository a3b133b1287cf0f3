// An in-process stand-in for the one-shot probes: answers each tool from a
// table, records every request, and can hold a call until the test's
// timer passes a deadline.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_executor::testing {

namespace mcp = qel_exec_launcher::autodetect::mcp;

class ScriptedProbe final : public mcp::McpProbe {
 public:
  explicit ScriptedProbe(std::shared_ptr<qel_exec_proto::Timer> timer) : timer_(std::move(timer)) {}

  boost::asio::awaitable<mcp::ProbeResult> probe(mcp::ProbeRequest request) const override {
    requests.push_back(request);
    if (held.contains(request.name)) co_await timer_->wait_until(timer_->now() + std::chrono::hours(24 * 365));
    const auto it = answers.find(request.name);
    if (it == answers.end() || it->second.empty()) {
      co_return std::unexpected(qel_exec_launcher::autodetect::ProbeError{"no answer scripted", std::nullopt, false, {}});
    }
    const std::size_t call = asked[request.name]++;
    co_return it->second[std::min(call, it->second.size() - 1)];
  }

  // A failure as the probe reports a server's refusal.
  static mcp::ProbeResult failure(qel_exec_launcher::autodetect::FailureCategory category, std::string detail) {
    return std::unexpected(qel_exec_launcher::autodetect::ProbeError{std::move(detail), std::nullopt, false, category});
  }

  // By tool, one for each call in turn; the last one answers every later call.
  std::map<std::string, std::vector<mcp::ProbeResult>> answers;
  std::set<std::string> held;                        // tools that never answer
  mutable std::vector<mcp::ProbeRequest> requests;
  mutable std::map<std::string, std::size_t> asked;

 private:
  std::shared_ptr<qel_exec_proto::Timer> timer_;
};

}  // namespace qel_executor::testing
