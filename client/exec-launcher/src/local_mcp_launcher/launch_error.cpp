#include "qel_exec_launcher/local_mcp_launcher/launch_error.hpp"

#include <fmt/format.h>

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

namespace {

std::string_view dbms_name(DbmsKind kind) { return kind == DbmsKind::Postgres ? "PostgreSQL" : "Microsoft SQL Server"; }

std::string mcp_error_code(const McpError& error) {
  if (const auto* rpc = error.json_rpc_error()) {
    const auto body = qel_exec_core::mcp_host::parse_error_body(rpc->message, rpc->data);
    if (body && body->qel_code) return *body->qel_code;
    return "jsonrpc";
  }
  return error.kind() == McpError::Kind::Timeout ? "timeout" : "spawn";
}

struct Display {
  std::string operator()(const LaunchError::UnknownMcp& e) const {
    return fmt::format("mcp `{}` is not in the known registry", e.mcp_id);
  }
  std::string operator()(const LaunchError::NoProfile&) const {
    return "no committed environment profile; run onboarding/seed first";
  }
  std::string operator()(const LaunchError::SecretUnavailable& e) const {
    return fmt::format("secret for mcp `{}` unavailable: {}", e.mcp_id, e.detail);
  }
  std::string operator()(const LaunchError::Launch& e) const {
    if (e.ran) return fmt::format("mcp `{}` failed the call: {}", e.mcp_id, qel_exec_core::mcp_host::to_string(e.error));
    return fmt::format("failed to launch mcp `{}`: {}", e.mcp_id, qel_exec_core::mcp_host::to_string(e.error));
  }
  std::string operator()(const LaunchError::DbmsMismatch& e) const {
    return fmt::format("mcp `{}` serves another dbms; environment runs {}", e.mcp_id, dbms_name(e.environment));
  }
  std::string operator()(const LaunchError::NotConfigured& e) const {
    return fmt::format("mcp `{}` is not configured: {}", e.mcp_id, e.reason);
  }
  std::string operator()(const LaunchError::DataDirUnavailable& e) const {
    return fmt::format("client data directory is unavailable for mcp `{}`", e.mcp_id);
  }
  std::string operator()(const LaunchError::InvalidArgs& e) const {
    return qel_exec_core::tool_args::to_string(e.rejection);
  }
};

struct Code {
  std::string operator()(const LaunchError::UnknownMcp&) const { return "unknown_mcp"; }
  std::string operator()(const LaunchError::NoProfile&) const { return "no_profile"; }
  std::string operator()(const LaunchError::SecretUnavailable&) const { return "secret_unavailable"; }
  std::string operator()(const LaunchError::Launch& e) const { return mcp_error_code(e.error); }
  std::string operator()(const LaunchError::DbmsMismatch&) const { return "dbms_mismatch"; }
  std::string operator()(const LaunchError::NotConfigured&) const { return "not_configured"; }
  std::string operator()(const LaunchError::DataDirUnavailable&) const { return "data_dir_unavailable"; }
  std::string operator()(const LaunchError::InvalidArgs&) const { return "QEL_E_INVALID_ARGS"; }
};

}  // namespace

std::string to_string(const LaunchError& error) { return std::visit(Display{}, error.value); }

std::string launch_error_code(const LaunchError& error) { return std::visit(Code{}, error.value); }

bool is_call_timeout(const LaunchError& error) {
  const auto* launch = error.as<LaunchError::Launch>();
  return launch != nullptr && launch->error.kind() == McpError::Kind::Timeout;
}

bool is_package_missing(const LaunchError& error) {
  const auto* launch = error.as<LaunchError::Launch>();
  return launch != nullptr && launch->error.kind() == McpError::Kind::PackageNotInstalled;
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
