// The one-shot probes of the access checks, the DBMS password check, the
// ODBC driver list and the infobase list refresh: a fresh server process
// for one call, never one of the launcher's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::probes {

using qel_exec_launcher::autodetect::mcp::ProbeRequest;
using qel_exec_launcher::autodetect::mcp::ProbeResult;
using Probe = std::shared_ptr<const qel_exec_launcher::autodetect::mcp::McpProbe>;

// A probe whose call may take `call_limit`: the context's own when it has
// a maker, else one that starts the catalogue's servers.
Probe make(const CommandContext& context, std::chrono::nanoseconds call_limit);

// The probe's ending, or none when `limit` passed first; the probe is then
// abandoned and its process ended by the probe.
boost::asio::awaitable<std::optional<ProbeResult>> within(qel_exec_proto::Timer& timer, std::chrono::nanoseconds limit,
                                                          const Probe& probe, ProbeRequest request);

}  // namespace qel_executor::commands::probes
