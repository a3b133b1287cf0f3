// What the histories need of the local MCP launcher for the server
// "1c-techlog": one handle with a process cache of its own. The
// launcher-backed form is in launcher_link.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"

namespace qel_exec_history::ops_history {

using Json = qel_base::json::Value;
using std::chrono::nanoseconds;

struct CallFailure {
  std::string text;  // the launcher's display text
  std::string code;  // its short code: the server's `qel_code` when it sent one
  bool call_timeout = false;  // the host's own call limit passed inside the call
};
struct TimedOut {};
struct CallOutcome {
  std::variant<Json, TimedOut, CallFailure> outcome;  // Json: the structured content
  std::uint64_t elapsed_ms = 0;
};

class ServerLink {
 public:
  virtual ~ServerLink() = default;
  // A copy with an empty process cache of its own and the given call limit.
  virtual std::shared_ptr<ServerLink> fresh(nanoseconds call_timeout) const = 0;
  // `profile` is the committed profile's `extra`, the settings the server starts from.
  virtual boost::asio::awaitable<CallOutcome> call_tool(std::string tool, Json arguments, Json profile,
                                                        nanoseconds limit) const = 0;
  // One of the server's own methods, within the handle's call limit.
  virtual boost::asio::awaitable<std::variant<Json, CallFailure>> request(std::string method, Json params,
                                                                          Json profile) const = 0;
  virtual boost::asio::awaitable<std::optional<std::uint32_t>> running_pid() const = 0;
  virtual void evict() const = 0;
};

}  // namespace qel_exec_history::ops_history
