// The JSON-RPC loop over standard input and output: one message a line, one
// reply line for every request that carries an id. Requests run one at a
// time in the order they came; the methods a server names as answered at
// once are answered as soon as their line is read, also while another
// request runs.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_mcp_common/jsonrpc.hpp"
#include "qel_mcp_common/line_reader.hpp"

namespace qel_mcp_common::stdio {

using jsonrpc::RpcError;
using jsonrpc::Value;

using Handler = std::function<std::expected<Value, RpcError>(std::string_view method, const Value& params)>;

struct Dispatch {
  // Prefix of the notes about unusable lines on standard error.
  std::string program;
  qel_base::json::ReadOptions read_options;
  Handler handle;
  // Methods that `handle` may run beside a request that is running; none
  // when empty.
  std::function<bool(std::string_view method)> answered_at_once;
};

// Serves `in` until it ends (success) or a stream fails. Every request read
// before the end is answered first. After a failure of `out` the loop ends
// at once and `dispatch` is no longer called; the reader of `in` may then
// still wait for a line, so `in` stays open for the life of the process.
std::expected<void, IoError> serve_lines(const Dispatch& dispatch, std::FILE* in, std::FILE* out);

// "<program>: <text>" and a line feed on standard error, in one write; a
// line that cannot be written is dropped.
void diagnostic(std::string_view program, std::string_view text);

}  // namespace qel_mcp_common::stdio
