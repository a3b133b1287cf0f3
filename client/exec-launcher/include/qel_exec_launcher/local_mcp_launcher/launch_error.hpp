// The failure of building, starting or calling a local server through the
// launcher, with its English display text and its short code.
#pragma once

#include <string>
#include <variant>

#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

using qel_exec_core::db::DbmsKind;
using qel_exec_core::mcp_host::McpError;
using qel_exec_core::tool_args::ToolArgsRejection;

struct LaunchError {
  struct UnknownMcp {
    std::string mcp_id;
  };
  // A launch asked for while no committed environment profile exists.
  struct NoProfile {};
  struct SecretUnavailable {
    std::string mcp_id;
    std::string detail;
  };
  struct Launch {
    std::string mcp_id;
    McpError error;
    // The server ran the call and this is its answer: its JSON-RPC error, or
    // a line too long to read. Not a failure to start or to reach it.
    bool ran = false;
  };
  struct DbmsMismatch {
    std::string mcp_id;
    DbmsKind environment;
  };
  // `reason` is Russian and shown to the user.
  struct NotConfigured {
    std::string mcp_id;
    std::string reason;
  };
  struct DataDirUnavailable {
    std::string mcp_id;
  };
  struct InvalidArgs {
    ToolArgsRejection rejection;
  };

  std::variant<UnknownMcp, NoProfile, SecretUnavailable, Launch, DbmsMismatch, NotConfigured, DataDirUnavailable,
               InvalidArgs>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// "mcp `…` is not in the known registry", "failed to launch mcp `…`: …",
// "mcp `…` failed the call: …", ….
std::string to_string(const LaunchError& error);

// "unknown_mcp", "timeout", "QEL_E_INVALID_ARGS", … for replies and records.
std::string launch_error_code(const LaunchError& error);

// The server did not answer within the call's limit.
bool is_call_timeout(const LaunchError& error);

// The server's program started, but its package is not installed.
bool is_package_missing(const LaunchError& error);

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
