// The infobase's own 1C administrator for the infobase-information call of
// the cluster server: read from the secret store into the call's meta, so
// that the call never runs under another account.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/local_mcp_launcher/launch_error.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::local_mcp_launcher::infobase_admin {

using Json = nlohmann::json;
using launch_spec::LaunchError;

// Whose own administrator a call may carry. A call started on this machine
// takes that of the infobase it names. A call of the assistant service takes
// only that of its conversation's infobase (the real id), and none in a
// conversation without one: the service must not borrow another
// infobase's administrator by naming it or its session.
struct AdminScope {
  bool from_service = false;
  std::optional<std::string> bound_infobase;
};

// The meta to send: the caller's object meta without any
// `qel_infobase_admin` it carried, plus the infobase's own administrator
// when it has one and the scope allows it; none when nothing is left.
std::expected<std::optional<Json>, LaunchError> infobase_admin_for_call(qel_keyring::SecretStore& store,
                                                                        const Json& arguments, const Json& settings,
                                                                        std::optional<Json> meta,
                                                                        const AdminScope& scope = {});

// The administrator's password the meta carries, if any.
std::optional<std::string> admin_password(const std::optional<Json>& meta);

}  // namespace qel_exec_launcher::local_mcp_launcher::infobase_admin
