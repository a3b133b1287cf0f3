// qel/health: the liveness probe of the window's IPC path.
#pragma once

#include "commands/handler.hpp"
#include "qel_base/version.hpp"

namespace qel_executor::commands::health {

inline constexpr std::string_view kExecutorVersion = qel_base::kProductVersion;

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(Stamp stamp);

}  // namespace qel_executor::commands::health
