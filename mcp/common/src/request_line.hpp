// What one input line means to the loop, and the reply to a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel_mcp_common/stdio_loop.hpp"

namespace qel_mcp_common::stdio {

struct Request {
  Value id;
  std::optional<std::string> method;  // none when absent or not a string
  Value params;                       // an empty object when absent
};

// A request, a note for standard error, or neither (blank lines and
// notifications).
struct LineMeaning {
  std::optional<Request> request;
  std::optional<std::string> note;
};

LineMeaning read_request(std::string_view line, const qel_base::json::ReadOptions& options);

// The reply line, with its line feed.
std::string answer(const Dispatch& dispatch, const Request& request);

}  // namespace qel_mcp_common::stdio
