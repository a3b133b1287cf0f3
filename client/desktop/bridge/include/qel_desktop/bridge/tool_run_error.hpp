// How a tool call of the service can fail, before its answer is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_error.hpp"

namespace qel_desktop::bridge {

using qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError;

struct ToolRunError {
  // The call's own time limit ran out.
  struct PreludeDeadline {};
  struct Launch {
    LaunchError error;
  };
  struct MaskFailed {
    qel_exec_core::anonymizer::AnonymizerError error;
  };
  struct MaskImpossible {
    std::string mcp_id;
    std::string tool_name;
  };
  // The answer weighed more than a result may (result_weight::kResultBytes);
  // no weight: its line was past what the host reads at all.
  struct ResultTooLarge {
    std::optional<std::size_t> bytes;
  };
  // The server ran the call and reported that it failed: an answer marked
  // "isError", or its JSON-RPC error.
  struct ToolFailed {
    std::string mcp_id;
    std::string tool_name;
    std::string text;                       // the server's own words; empty when it gave none
    std::optional<std::string> qel_code;    // the code it gave, as it gave it
    std::vector<std::string> secrets_sent;  // what the call handed the server, which the text may quote
    std::string structured;                 // its structured content, written out once masked by its schema
  };
  // The user refused the destructive call, or did not answer in time.
  struct Declined {
    std::string mcp_id;
    std::string tool_name;
  };
  // The server does not list the tool the call names; it never ran.
  struct UnknownTool {};

  std::variant<PreludeDeadline, Launch, MaskFailed, MaskImpossible, ResultTooLarge, Declined, ToolFailed, UnknownTool>
      value;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// "client-side prelude deadline expired", the launch error's own text,
// "contour 2 mask failed: …", "contour 2 mask impossible: …", "tool result of … bytes
// refused …", "user declined …", "tool `…` of mcp `…` failed: …", "tool not
// listed by its mcp" (the name is the service's: never quoted).
std::string to_string(const ToolRunError& error);

}  // namespace qel_desktop::bridge
