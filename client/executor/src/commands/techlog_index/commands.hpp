// The four index commands; each handler keeps the shared context.
#pragma once

#include <memory>

#include "commands/techlog_index/context.hpp"

namespace qel_executor::commands::techlog_index {

using ContextHandle = std::shared_ptr<const TechlogIndexContext>;

// The context's clock in whole Unix seconds.
inline std::int64_t unix_now(const TechlogIndexContext& context) {
  return std::chrono::duration_cast<std::chrono::seconds>(context.stamp.clock->now().time_since_epoch()).count();
}

std::shared_ptr<const qel_exec_proto::IpcHandler> status_handler(ContextHandle context);
std::shared_ptr<const qel_exec_proto::IpcHandler> clear_handler(ContextHandle context);
std::shared_ptr<const qel_exec_proto::IpcHandler> compact_handler(ContextHandle context);
std::shared_ptr<const qel_exec_proto::IpcHandler> move_handler(ContextHandle context);

// The move's folder rules; the accepted folder, its drive letter upper-cased.
Refusable<std::string> check_folder(std::string_view text, PathRules rules);
// Room for the index and a margin of a tenth of it, at least 256 MiB.
std::optional<CommandRefusal> check_free_space(std::optional<std::uint64_t> free_bytes, std::uint64_t size);

}  // namespace qel_executor::commands::techlog_index
