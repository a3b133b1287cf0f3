// The error of every call to a local MCP server, and the program's own error
// body that servers put into the data of a JSON-RPC error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace qel_exec_core::mcp_host {

class McpError {
 public:
  // In display order; the numbers are part of the error's identity.
  enum class Kind : std::uint8_t {
    Spawn,
    Transport,
    Io,
    Json,
    JsonRpc,
    Terminated,
    Timeout,
    Exited,
    InvalidResponse,
    PackageNotInstalled,
    LineTooLong,
  };

  struct JsonRpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<nlohmann::json> data;  // JSON null counts as absent
    friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
  };

  static McpError spawn(std::string os_error) { return {Kind::Spawn, Text{std::move(os_error)}}; }
  static McpError transport(std::string text) { return {Kind::Transport, Text{std::move(text)}}; }
  static McpError io(std::string os_error) { return {Kind::Io, Text{std::move(os_error)}}; }
  static McpError json(std::string writer_error) { return {Kind::Json, Text{std::move(writer_error)}}; }
  static McpError json_rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data = std::nullopt);
  static McpError terminated() { return {Kind::Terminated, std::monostate{}}; }
  static McpError timeout(std::chrono::nanoseconds after) { return {Kind::Timeout, after}; }
  static McpError exited() { return {Kind::Exited, std::monostate{}}; }
  static McpError invalid_response(std::string text) { return {Kind::InvalidResponse, Text{std::move(text)}}; }
  static McpError package_not_installed(std::string module) {
    return {Kind::PackageNotInstalled, Text{std::move(module)}};
  }
  // The server wrote a line past the host's limit: its answer was there but
  // could not be read, and nothing it writes later can be told apart.
  static McpError line_too_long() { return {Kind::LineTooLong, std::monostate{}}; }

  // `error`, for a request refused before any byte of it was written: sending
  // it again to a fresh process cannot make it run twice.
  static McpError unsent(McpError error) {
    error.never_sent_ = true;
    return error;
  }

  Kind kind() const { return kind_; }
  // The child or its pipes are unusable and the host must be replaced.
  bool is_transport_broken() const;
  // Nothing of the request reached the server.
  bool never_sent() const { return never_sent_; }

  const JsonRpcError* json_rpc_error() const { return std::get_if<JsonRpcError>(&detail_); }
  // The carried text of the text-carrying kinds; empty otherwise.
  const std::string& text() const;
  // The duration of a Timeout; zero otherwise.
  std::chrono::nanoseconds timeout_after() const;

  friend bool operator==(const McpError&, const McpError&) = default;

 private:
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Detail = std::variant<std::monostate, Text, JsonRpcError, std::chrono::nanoseconds>;
  McpError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
  bool never_sent_ = false;
};

// "failed to spawn MCP subprocess: …", "JSON-RPC server error: code=…", ….
std::string to_string(const McpError& error);
// A duration in its shortest unit form: "30s", "1.5s", "500ms", "2µs", "7ns".
std::string format_duration(std::chrono::nanoseconds duration);

struct ErrorBody {
  std::string human_message;
  std::optional<std::string> qel_code;
  std::optional<nlohmann::json> technical_details;  // may hold JSON null
  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

// The body of a JSON-RPC error's data; none when data is absent or not an object.
std::optional<ErrorBody> parse_error_body(const std::string& message, const std::optional<nlohmann::json>& data);

}  // namespace qel_exec_core::mcp_host
