// The tenant id goes into secret aliases ("com.qel.<tenant>.<purpose>::<account>"),
// so it may hold only characters that cannot change how an alias splits.
#pragma once

#include <memory>
#include <string_view>

#include "qel_exec_proto/ipc.hpp"

namespace qel_executor::commands::tenant {

inline constexpr std::string_view kTenantRule = "payload.tenant_id may hold only letters, digits, `-`, `_` and `.`";

// Not empty; letters, digits, "-", "_" and "." only (so never "::").
bool is_valid_tenant_id(std::string_view tenant_id);

// The run handler behind a check of the payload's `tenant_id`: a text that
// breaks the rule is refused before the run sees it.
std::shared_ptr<const qel_exec_proto::IpcHandler> checked_run(std::shared_ptr<const qel_exec_proto::IpcHandler> run);

}  // namespace qel_executor::commands::tenant
