#pragma once

#include <expected>
#include <memory>

#include "commands/handler.hpp"
#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::commands {

// The decoded request with its infobase and periods checked.
std::expected<reports::build::ReportBuildRequest, IpcError> read_build_request(const Envelope& request);
reports::build::ReportBuildContext build_context(const CommandDeps& deps);
// What a request that would read a store this build cannot read answers:
// the store's reason, under the code every such road gives.
IpcError unreadable_store(const Envelope& request, const std::string& reason);
// Why this build cannot read the store now, when it cannot.
std::optional<std::string> unreadable_now(const CommandDeps& deps);
// A failure of the store's work: the store's reason when the work found it
// damaged (the holder refuses it from then on), the failure itself otherwise.
IpcError after_store_failure(const CommandDeps& deps, const Envelope& request, IpcError failure);
std::shared_ptr<const qel_exec_proto::IpcHandler> build_handler(const CommandDeps& deps);

}  // namespace qel_exec_reports::commands
